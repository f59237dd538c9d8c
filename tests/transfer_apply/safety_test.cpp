// An import is all or nothing: a bundle whose ids would name files outside
// their folders is refused before anything is staged (ids that name no file
// and recording paths are the import's to take), and a failure at any
// step of the apply (an error or an exception) ends with database, vault and
// files either as before or fully imported, the marker gone only then.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include "db/migrations.hpp"
#include "db/sqlite.hpp"
#include "secrets/vault.hpp"
#include "transfer/apply.hpp"
#include "transfer/bundle/read.hpp"
#include "transfer/import_marker.hpp"
#include "transfer/staged_import.hpp"
#include "transfer_export/export_world.hpp"
#include "transfer_import/import_fixture.hpp"

namespace corvane::import_test {
namespace {

namespace fs = std::filesystem;
using transfer_test::World;

// The bundles in these tests carry kAgent and kDoc, while kOldDoc is seeded on this side, so the
// ids alone tell an imported row from a replaced one.
constexpr const char* kAgent = "5b0e7c2a-93f1-4d6e-8a2b-1c4d5e6f7a80";
constexpr const char* kDoc = "7d2f9e10-4b3a-4c5d-9e8f-0a1b2c3d4e5f";
constexpr const char* kOldDoc = "11111111-2222-4333-8444-555555555555";

// Every file below `root` with its bytes, and every folder (as "<dir>").
// SQLite's shared-memory index is left out: a reader writes its marks there.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keys are paths relative to the root with forward slashes, in sorted order, so two trees taken
  // at different times compare with a plain ==.
  std::map<std::string, std::string> out;
  // This constructor throws when the root does not exist, so the documents and recordings folders
  // have to be there before a snapshot.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    // No other suffix is skipped: a change in the database file or in a write-ahead log beside it
    // still shows as a difference.
    if (rel.ends_with("-shm")) continue;
    out[rel] = it->is_directory() ? std::string("<dir>") : testing::file_bytes(it->path());
  }
  return out;
}

// Compares the database by content, not by bytes: the sqlite3 command-line program, which has to
// be on the path, prints schema and rows as SQL. As a separate process it sees committed data
// only.
std::string sqlite_dump(const fs::path& db) {
  const std::string cmd = "sqlite3 '" + db.string() + "' .dump";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  // Reads until fread returns 0, appending the n bytes of each round, so a short last block adds
  // no leftover bytes. A pipe that did not open skips the loop.
  for (std::size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (pipe) pclose(pipe);
  std::string kept, line;
  std::istringstream lines(out);
  while (std::getline(lines, line)) {
    // Drops the whole line of a row that holds this text as a value, quoted the way a dump prints
    // it, so a change to that row does not count as a difference.
    if (line.find("'secrets.index'") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

// Everything but the id is a fixed, valid value, so a refused bundle with such a row is refused
// for its id.
njson document_row(const std::string& id) {
  return njson{{"id", id}, {"name", "D"}, {"kind", "txt"}, {"source", "s.txt"}, {"created_at", 1}, {"updated_at", 1}};
}

TEST(ImportSafety, IdsThatWouldNameFilesOutsideTheirFolderAreRefusedAndTheDataFolderStays) {
  World w;
  English en;
  // A local document with its file gives the folder something that a partly applied import would
  // delete or move, which the tree comparison would then show.
  w.exec(std::string("INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('") + kOldDoc +
         "', 'Old', 'txt', 'o.txt', 1, 1)");
  testing::write_file(w.dirs().documents / (std::string(kOldDoc) + ".txt"), "old");
  // The recording path is passed as JSON so that nullptr becomes a JSON null, which leaves the id
  // as the one odd thing about the call.
  auto call = [](njson recording) {
    return njson{{"id", "aB3dE5fG"}, {"source", "sip"}, {"status", "resolved"}, {"started_at", 1},
                 {"recording_path", recording}};
  };
  // Each case is one bad id. The NUL case gives its length, 36, because a string built from the
  // bare literal would end at the NUL after 35 characters and test a merely short id.
  struct Case {
    std::string what;
    njson tables;
    bool with_calls = false;
  } cases[] = {
      {"a parent step", njson{{"documents", njson::array({document_row("../../victim")})}}},
      {"an absolute id", njson{{"documents", njson::array({document_row("/tmp/victim")})}}},
      {"a NUL", njson{{"documents", njson::array({document_row(std::string("7d2f9e10-4b3a-4c5d-9e8f-0a1b2c3d4e5\0", 36))})}}},
      {"a slash", njson{{"documents", njson::array({document_row("7d2f9e10-4b3a-4c5d-9e8f/0a1b2c3d4e5f")})}}},
      {"a call id with a slash", njson{{"calls", njson::array({call(nullptr)})}}, true},
      {"a version's parent step",
       njson{{"documents", njson::array({document_row(kDoc)})},
             {"doc_versions", njson::array({njson{{"id", "../v"}, {"doc_id", kDoc}, {"content", "v"},
                                                  {"size_bytes", 1}, {"created_at", 1}}})}}},
  };
  // Index 4 is the call case, so a case added above it has to move this number. The new id keeps
  // its 8 characters and differs from the valid one in the slash alone.
  cases[4].tables["calls"][0]["id"] = "aB3d/5fG";
  // Taken after the seeding and before the first bundle. The bundles go to w.dir.path, the folder
  // above this root, so writing them does not disturb the comparison.
  const auto before = tree(w.dirs().root);
  for (const auto& c : cases) {
    auto m = manifest_json(db::kSchemaVersion, c.tables);
    m["with_calls"] = c.with_calls;
    bundle_write(w.dir.path / "crafted.corvane", m, {{"files/documents/x.txt", "carried"}});
    auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "crafted.corvane").string()}, {"password", nullptr}});
    // Comparing the whole reply also shows that a refused bundle gets no token to import with.
    EXPECT_EQ(plan.dump(), R"({"code":"corrupt_file","message":"The data in the file is damaged."})") << c.what;
    // Checked after each case rather than once at the end, so a staged file left behind is
    // reported under the case that left it.
    EXPECT_EQ(tree(w.dirs().root), before) << c.what;
  }
  // Nothing was left to import either.
  EXPECT_EQ(w.run("transfer_import", {{"token", "0"}, {"options", {{"mode", "replace"}, {"take_calls", false}}}})
                .value("code", ""),
            "invalid_input");
}

// Joins the first column of each row, with a comma after every value: the rows a and NULL give
// "a,NULL,". The order is the query's own, so a query for several rows needs an ORDER BY.
std::string query_text(const fs::path& db, const std::string& sql) {
  auto conn = db::Connection::open(db.string()).value();
  std::string out;
  auto st = conn.prepare(sql).value();
  while (st.step().value()) out += st.row().text(0).value_or("NULL") + ",";
  return out;
}

// Rows with plain ids, as an older data folder holds them, and calls whose
// recording paths are not the export's `recordings/<name>` (an absolute
// path an older version wrote, one that climbs out): every row arrives
// with its id, those paths null, and no file outside the folder is touched.
TEST(ImportSafety, PlainIdsArriveAndOtherRecordingPathsBecomeNull) {
  World w;
  English en;
  // This is where the climbing path of CALL0002 leads: recordings/../../victim.wav, taken from the
  // data folder, ends one level above it, in w.dir.path.
  testing::write_file(w.dir.path / "victim.wav", "precious");
  // Works on its own copy of the row. Rows that carry neither timestamp or just created_at, as the
  // access and version rows do below, are not passed through it.
  auto stamped = [](njson row) {
    row["created_at"] = 1;
    row["updated_at"] = 1;
    return row;
  };
  // Each call names AGENT001, so the calls arrive only if the agent's plain id was kept and the
  // link still holds.
  auto call = [](const std::string& id, njson recording) {
    return njson{{"id", id}, {"source", "sip"}, {"status", "resolved"}, {"started_at", 1},
                 {"agent_id", "AGENT001"}, {"recording_path", std::move(recording)}};
  };
  njson doc = document_row("DOC00001");
  doc["folder_id"] = "FOLD0001";
  // A braced list of pairs becomes the row object at the parameter, and array() wraps it as the
  // table's single row.
  auto one = [](njson row) { return njson::array({std::move(row)}); };
  // The rows refer to each other: document to folder, version to document, access to agent and
  // folder, number to account. An id changed on the way in would break a link. The access id also
  // holds a colon, which is fine because it names no file.
  njson tables{
      {"agents", one(stamped({{"id", "AGENT001"}, {"name", "Alpha"}, {"stt", "{}"}, {"llm", "{}"}, {"tts", "{}"}}))},
      {"knowledge_folders", one(stamped({{"id", "FOLD0001"}, {"name", "Prices"}}))},
      {"documents", one(doc)},
      {"doc_versions",
       one({{"id", "VER00001"}, {"doc_id", "DOC00001"}, {"content", "v1"}, {"size_bytes", 2}, {"created_at", 1}})},
      {"knowledge_access", one({{"id", "AGENT001:FOLD0001"}, {"agent_id", "AGENT001"}, {"folder_id", "FOLD0001"}})},
      {"mcp_servers", one(stamped({{"id", "MCP00001"}, {"prefix", "crm"}, {"config", R"({"name":"CRM"})"}}))},
      {"sip_accounts", one(stamped({{"id", "SIP00001"}, {"kind", "generic"}, {"label", "Office"}}))},
      {"numbers", one(stamped({{"id", "NUM00001"}, {"sid", "S1"}, {"e164", "+40211234567"}, {"provider", "sip"},
                               {"sip_account_id", "SIP00001"}}))},
      {"calls", njson::array({call("CALL0001", "/home/ana/.local/share/corvane/recordings/CALL0001.wav"),
                              call("CALL0002", "recordings/../../victim.wav"),
                              call("CALL0003", "recordings/CALL0003.wav")})},
  };
  auto m = manifest_json(db::kSchemaVersion, tables);
  m["with_calls"] = true;
  m["with_recordings"] = true;
  // Of the three recordings just the one for CALL0003 is in the bundle, so that is the one path
  // that can point to a file here.
  bundle_write(w.dir.path / "plain.corvane", m,
               {{"files/documents/DOC00001.txt", "doc"}, {"files/recordings/CALL0003.wav", "wav"}});
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "plain.corvane").string()}, {"password", nullptr}});
  // An error reply has a "code" and a plan does not. The test stops here on an error because the
  // next step needs the plan's token.
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  // The take_calls option does not decide whether call rows are imported: it is false here and the
  // three calls still arrive.
  auto done = w.run("transfer_import", {{"token", plan["token"]}, {"options", {{"mode", "replace"}, {"take_calls", false}}}});
  ASSERT_FALSE(done.contains("code")) << done.dump();

  const fs::path db = w.dirs().db_file;
  for (const auto& [table, id] : std::vector<std::pair<std::string, std::string>>{
           {"agents", "AGENT001"}, {"knowledge_folders", "FOLD0001"}, {"documents", "DOC00001"},
           {"doc_versions", "VER00001"}, {"knowledge_access", "AGENT001:FOLD0001"}, {"mcp_servers", "MCP00001"},
           {"sip_accounts", "SIP00001"}, {"numbers", "NUM00001"}}) {
    // The answer has to be exactly one id and its comma, so a second row in the table fails as
    // well as a changed id.
    EXPECT_EQ(query_text(db, "SELECT id FROM " + table), id + ",") << table;
  }
  // Without ifnull a null path would turn the whole joined text into NULL and hide the call's id.
  // The kept path is rewritten to this computer's recordings folder.
  EXPECT_EQ(query_text(db, "SELECT id || ' ' || ifnull(recording_path, 'NULL') FROM calls ORDER BY id"),
            "CALL0001 NULL,CALL0002 NULL,CALL0003 " + (w.dirs().recordings / "CALL0003.wav").string() + ",");
  EXPECT_EQ(testing::file_bytes(w.dirs().documents / "DOC00001.txt"), "doc");
  EXPECT_EQ(testing::file_bytes(w.dirs().recordings / "CALL0003.wav"), "wav");
  EXPECT_EQ(testing::file_bytes(w.dir.path / "victim.wav"), "precious");
}

// A local row altered by hand: a replace that removes it moves no file from
// outside the documents folder beside its safety copy.
TEST(ImportSafety, AReplaceLeavesAFileOutsideTheFolderWhereItIs) {
  World w;
  English en;
  w.exec("INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES "
         "('../../victim', 'Altered', 'txt', 'v.txt', 1, 1)");
  testing::write_file(w.dir.path / "victim.txt", "precious");
  bundle_write(w.dir.path / "p.corvane", manifest_json(db::kSchemaVersion));
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  auto done = w.run("transfer_import", {{"token", plan["token"]}, {"options", {{"mode", "replace"}, {"take_calls", false}}}});
  ASSERT_FALSE(done.contains("code")) << done.dump();
  EXPECT_EQ(testing::file_bytes(w.dir.path / "victim.txt"), "precious");
  // The altered row is the one document the import replaces, so with its file left alone there is
  // nothing to put aside and the folder is not created.
  EXPECT_FALSE(fs::exists(fs::path(done["backup_dir"].get<std::string>()) / "documents"));
}

// The state of one data folder that an import either keeps or replaces.
struct Snapshot {
  std::string db;
  std::map<std::string, std::string> documents, recordings;
  SecretMap vault;
};

// Reads the vault through the running state and the rest from disk. If the export fails, the test
// is marked failed and goes on with an empty map.
Snapshot snapshot(World& w) {
  auto vault = secrets_export_all(w.state->vault);
  EXPECT_TRUE(vault.ok());
  return Snapshot{sqlite_dump(w.dirs().db_file), tree(w.dirs().documents), tree(w.dirs().recordings),
                  vault ? *vault : SecretMap{}};
}

// A type of its own lets EXPECT_THROW tell the injected failure from a real error, even one that
// is also a std::runtime_error.
struct Injected : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(ImportSafety, AFailureAtEachStepEndsWithAllOrNothing) {
  // A failure at one of these steps has to be undone completely.
  const std::vector<std::string> before_commit = {"backup", "marker", "vault", "tables"};
  // The step named "commit" belongs here: when it is reported the rows are already in the
  // database, so from there on the import can only be completed, not undone.
  const std::vector<std::string> after_commit = {"commit", "files", "aside", "reminders"};
  std::vector<std::string> points = before_commit;
  points.insert(points.end(), after_commit.begin(), after_commit.end());
  for (const auto& point : points) {
    // Each step gets its own data folder and vault, so what one failure leaves behind cannot help
    // or spoil the next.
    World w;
    English en;
    // The bundle has another value under this same key, so an undone import must bring the old
    // value back and a finished one must overwrite it.
    w.secret("provider:openai", "sk-here");
    w.exec(std::string("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES "
                       "('00000000-0000-4000-8000-000000000001', 'Local', '{}', '{}', '{}', 1, 1);"
                       "INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('") +
           kOldDoc + "', 'Old', 'txt', 'o.txt', 1, 1)");
    testing::write_file(w.dirs().documents / (std::string(kOldDoc) + ".txt"), "old");
    auto m = manifest_json(
        db::kSchemaVersion,
        njson{{"agents", njson::array({njson{{"id", kAgent}, {"name", "Alpha"}, {"stt", "{}"}, {"llm", "{}"},
                                             {"tts", "{}"}, {"created_at", 1}, {"updated_at", 1}}})},
              {"documents", njson::array({document_row(kDoc)})}});
    // One key that exists here and one that does not: undoing has to restore the first and remove
    // the second.
    m["secrets"] = {{"provider:openai", "sk-bundle"}, {"provider:deepgram", "dg-bundle"}};
    const std::string doc_file = std::string(kDoc) + ".txt";
    bundle_write(w.dir.path / "p.corvane", m, {{"files/documents/" + doc_file, "carried"}});
    // Reads the bundle directly instead of through the transfer commands, because the apply below
    // takes the failing hook as an argument.
    auto read = transfer::bundle_read_verify(w.dir.path / "p.corvane", std::nullopt,
                                             transfer::import_staging_root(w.dirs()) / "t");
    ASSERT_TRUE(read) << read.error().message;
    // Taken after the bundle is staged, so any difference found later comes from the apply.
    const Snapshot was = snapshot(w);

    transfer::ImportOptions options;
    options.mode = ImportMode::replace;
    // The apply calls this with the name of each step. A listed step that is never reached throws
    // nothing and fails the EXPECT_THROW below, so the test also proves that the names are in use.
    auto fail_at = [&](std::string_view at) {
      if (at == point) throw Injected("injected at " + point);
    };
    // The exception reaches the caller in both groups, so a caller that sees one cannot conclude
    // that nothing was imported.
    EXPECT_THROW((void)transfer::bundle_import_apply(*w.state, *read, options, "tok", fail_at), Injected) << point;

    EXPECT_FALSE(fs::exists(transfer::import_marker_path(w.dirs()))) << point;
    const Snapshot now = snapshot(w);
    // No entry may stay under this key, whichever way the import ended. For a finished import this
    // is the one check that would notice it.
    EXPECT_EQ(now.vault.count(std::string(transfer::kVaultBeforeKey)), 0u) << point;
    const bool committed = std::find(after_commit.begin(), after_commit.end(), point) != after_commit.end();
    if (!committed) {
      EXPECT_EQ(now.db, was.db) << point;
      EXPECT_TRUE(now.vault == was.vault) << point;
      EXPECT_EQ(now.documents, was.documents) << point;
      EXPECT_EQ(now.recordings, was.recordings) << point;
      continue;
    }
    // Finished as a whole: the bundle's rows, secrets and file, and the
    // replaced document's file beside the safety copy.
    EXPECT_NE(now.db.find("'Alpha'"), std::string::npos) << point;
    // The quotes are those of the dump, so this looks for the complete value and not for the word
    // inside a longer text.
    EXPECT_EQ(now.db.find("'Local'"), std::string::npos) << point;
    EXPECT_EQ(now.vault.at("provider:openai"), "sk-bundle") << point;
    EXPECT_EQ(now.vault.at("provider:deepgram"), "dg-bundle") << point;
    EXPECT_EQ(testing::file_bytes(w.dirs().documents / doc_file), "carried") << point;
    EXPECT_FALSE(fs::exists(w.dirs().documents / (std::string(kOldDoc) + ".txt"))) << point;
    // Exactly one backup folder may hold the old file: 0 would mean the file was lost, and 2 that
    // finishing the import after the failure put it aside twice.
    std::size_t aside = 0;
    for (const auto& e : fs::directory_iterator(w.dirs().root)) {
      if (e.path().filename().string().starts_with("backup-") &&
          fs::exists(e.path() / "documents" / (std::string(kOldDoc) + ".txt"))) {
        ++aside;
      }
    }
    EXPECT_EQ(aside, 1u) << point;
  }
}

}  // namespace
}  // namespace corvane::import_test
