// transfer_import after transfer_inspect on a bundle exported from another
// data folder: the result, the phases and data:changed events, the safety
// copy, the files in place, the vault, the token used once, and the vault
// restored when the tables fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <sstream>

#include "common/wait_until.hpp"
#include "db/migrations.hpp"
#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "db/settings.hpp"
#include "telephony/rest/client.hpp"
#include "twilio_rest/twilio_world.hpp"
#include "app/sip_control.hpp"
#include "runtime/notify.hpp"
#include "telephony/sip/mod/apply.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "app/commands/command_table.hpp"
#include "db/mcp_servers.hpp"
#include "db/sqlite.hpp"
#include "json/record.hpp"
#include "mcp/store.hpp"
#include "transfer/import.hpp"
#include "transfer/import_marker.hpp"
#include "transfer/import_recovery.hpp"
#include "transfer_export/export_world.hpp"
#include "transfer_import/import_fixture.hpp"
#include "util/owner_lock.hpp"

namespace corvane::import_test {
namespace {

using transfer_test::World;

// Reads through a connection of its own, so it sees what is stored in the file and not what the
// application holds in memory. Only the first column counts: each row adds its text and a comma,
// an SQL NULL adds "NULL,", and no row at all gives an empty string. Two agents read back as
// "Alpha,Beta,".
std::string query_text(const std::filesystem::path& db, const std::string& sql) {
  auto conn = db::Connection::open(db.string()).value();
  std::string out;
  auto st = conn.prepare(sql).value();
  while (st.step().value()) out += st.row().text(0).value_or("NULL") + ",";
  return out;
}

// The `sqlite3 .dump` of the database without the vault's masked index.
std::string dump_without_index(const std::filesystem::path& db) {
  // The dump is made by the sqlite3 command-line program, which has to be installed where the
  // tests run.
  const std::string cmd = "sqlite3 '" + db.string() + "' .dump";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out, line;
  char buf[4096];
  // If the pipe couldn't be opened, the loop ends at once and the result is empty. The caller
  // therefore checks the first dump for a CREATE TABLE before comparing two of them.
  for (std::size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (pipe) pclose(pipe);
  std::string kept;
  std::istringstream lines(out);
  while (std::getline(lines, line)) {
    // Whole lines are dropped, and only those naming this one key, so a change in another row
    // still shows when two dumps are compared.
    if (line.find("'secrets.index'") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

// The full path with two data folders: `a` is filled and exported with secrets, calls and
// recordings, then `b`, which has an agent and a document of its own, inspects the bundle and
// imports it with "replace". The checks go from the answer to the events, the token, the safety
// copy, the files and the vault.
TEST(TransferImport, ReplaceFromAnotherFolder) {
  World a;
  const std::string pdf = testing::random_bytes(1234, 3), wav = testing::random_bytes(5000, 4);
  testing::write_file(a.dirs().documents / "00000000-0000-4000-8000-0000000000d1.pdf", pdf);
  testing::write_file(a.dirs().recordings / "c0000001.wav", wav);
  // The document's file on disk is named by its id and kind, so the row and the file written above
  // belong together. The call stores the absolute path of its recording inside the folder of `a`,
  // which the import has to turn into a path inside `b`.
  a.exec("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES "
         "('00000000-0000-4000-8000-0000000000a1', 'Alpha', '{}', '{}', '{}', 1, 1), ('00000000-0000-4000-8000-0000000000a2', 'Beta', '{}', '{}', '{}', 2, 2);"
         "INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('00000000-0000-4000-8000-0000000000d1', 'Prices', 'pdf', 'p.pdf', 1, 1);"
         "INSERT INTO calls (id, source, status, started_at, recording_path) VALUES ('c0000001', 'sip', 'resolved', 1, '" +
         (a.dirs().recordings / "c0000001.wav").string() + "')");
  // Two secrets of different kinds, a provider key and an alert token. They make up the
  // "secrets":2 of the counts below.
  a.secret("provider:openai", "sk-one");
  a.secret("alerts:telegram_token", "tg-two");
  // The password has a letter outside ASCII, so it also has to survive the way through JSON
  // unchanged. The inspection below must be given the same one.
  auto exported = a.run("transfer_export", {{"path", (a.dir.path / "x.corvane").string()},
                                            {"options", {{"with_secrets", true}, {"password", "parolă12"},
                                                         {"with_calls", true}, {"with_recordings", true}}}});
  // A command that fails answers with an object holding "code" and "message", so a missing "code"
  // is the sign of success throughout these tests.
  ASSERT_FALSE(exported.contains("code")) << exported.dump();

  World b;
  English en;
  const std::string old = testing::random_bytes(300, 5);
  // This document exists only in `b`. A replace must take its file out of the documents folder
  // without losing it, which is checked in the safety copy further down.
  testing::write_file(b.dirs().documents / "old1.pdf", old);
  b.exec("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('l1', 'Local', '{}', '{}', '{}', 1, 1);"
         "INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('old1', 'Old', 'pdf', 'o.pdf', 1, 1)");
  std::vector<std::string> events;
  std::mutex mu;
  // The listener and the test share `events`, so both take `mu` before touching it.
  b.app.events->listen("data:changed", [&](std::string_view, const std::string& payload) {
    std::lock_guard lock(mu);
    events.push_back(payload);
  });
  auto plan = b.run("transfer_inspect", {{"path", exported["path"]}, {"password", "parolă12"}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  {
    // Drops the progress reported by the inspection, so that phases() below returns what the
    // import alone reported.
    std::lock_guard lock(b.mu);
    b.progress.clear();
  }
  const njson args{{"token", plan["token"]}, {"options", {{"mode", "replace"}, {"take_calls", false}}}};
  // Run directly instead of through b.run, to keep the answer's text as it was sent: the checks
  // below depend on the order and spelling of its fields, which parsing and dumping again need not
  // keep.
  auto answer = commands::command_run(b.app, "transfer_import", args.dump());
  ASSERT_TRUE(answer) << answer.error().message;
  const std::string raw = *answer;
  auto result = njson::parse(raw);
  const std::filesystem::path backup = result["backup_dir"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), b.dirs().root);
  EXPECT_EQ(backup.filename().string().rfind("backup-", 0), 0u);
  // The name is "backup-" and a date with the time, 24 characters. Comparing the length also
  // excludes a suffix such as "-2", which a second copy in the same second would get.
  EXPECT_EQ(backup.filename().string().size(), std::string("backup-2026-01-01-000000").size());
  // The counts tell what the bundle brought, not what the folder holds: the agent and the document
  // that `b` had before aren't among them.
  EXPECT_NE(raw.find(R"("counts":{"agents":2,"mcp_servers":0,"numbers":0,"sip_accounts":0,"documents":1,"calls":1,)"
                     R"("recordings":1,"secrets":2},"took_calls":false,)"),
            std::string::npos)
      << raw;
  EXPECT_FALSE(result["took_calls"].get<bool>());
  const std::string last = R"({"kind":"check","text":"The microphone, speaker and automatic startup stay as set on )"
                           R"(this computer (they aren't copied).","model_id":null}]})";
  // The text closes the reminder, the list and the answer, so this proves both that the microphone
  // reminder is the last one and that the list is the last field.
  EXPECT_EQ(raw.substr(raw.size() - last.size()), last);
  std::vector<std::string> phases;
  for (const auto& p : b.phases()) phases.push_back(p["phase"]);
  // Exactly these two phases, in this order. The connections are restarted only after the data is
  // in.
  EXPECT_EQ(phases, (std::vector<std::string>{"Making a safety backup and importing", "Restarting the connections"}));
  {
    std::lock_guard lock(mu);
    std::vector<std::string> kinds;
    for (const auto& e : events) kinds.push_back(njson::parse(e)["entity"]);
    // One event for each kind of data, seven in all, in a set order with the settings first. A
    // repeated or missing event fails the comparison too.
    EXPECT_EQ(kinds, (std::vector<std::string>{"settings", "agents", "numbers", "documents", "providers", "mcp", "calls"}));
  }
  // The same arguments once more: the token was used up by the import that succeeded, so the
  // second run is refused instead of importing twice.
  EXPECT_EQ(b.run("transfer_import", args).dump(),
            R"({"code":"invalid_input","message":"The file is no longer ready for import. Choose it again."})");

  // Replace means that "Local" is gone from the live database, while the copy checked next still
  // has it and nothing from the bundle. The copy was thus made before the tables were touched.
  EXPECT_EQ(query_text(b.dirs().db_file, "SELECT name FROM agents ORDER BY name"), "Alpha,Beta,");
  EXPECT_EQ(query_text(backup / "corvane.sqlite", "SELECT name FROM agents"), "Local,");
  EXPECT_EQ(testing::file_bytes(backup / "documents" / "old1.pdf"), old);
  EXPECT_EQ(testing::file_bytes(b.dirs().documents / "00000000-0000-4000-8000-0000000000d1.pdf"), pdf);
  EXPECT_EQ(testing::file_bytes(b.dirs().recordings / "c0000001.wav"), wav);
  // The exported row pointed into the folder of `a`. Left as it was, the call would refer to a
  // recording in another data folder.
  EXPECT_EQ(query_text(b.dirs().db_file, "SELECT recording_path FROM calls"), (b.dirs().recordings / "c0000001.wav").string() + ",");
  // Importing with take_calls false leaves automatic answering stored as off.
  EXPECT_EQ(query_text(b.dirs().db_file, "SELECT value FROM settings WHERE key = 'auto_answer'"), "false,");
  // The values were encrypted under the bundle's password and must now be readable from the vault
  // of `b` by their usual names.
  EXPECT_EQ(secret_get(b.state->vault, "provider:openai").value(), "sk-one");
  EXPECT_EQ(secret_get(b.state->vault, "alerts:telegram_token").value(), "tg-two");
  // Finished: nothing is left for a recovery to do.
  EXPECT_FALSE(std::filesystem::exists(transfer::import_marker_path(b.dirs())));
  // During an import this entry keeps the vault's earlier values for a rollback. Once the import
  // is done it must go, or old secrets would stay behind in the vault.
  EXPECT_EQ(secret_get(b.state->vault, transfer::kVaultBeforeKey).value(), std::nullopt);
  // The token is stored as JSON text, hence the quotes around it. This row is the sign of a
  // committed import: recovery compares it with the token in the marker.
  EXPECT_EQ(query_text(b.dirs().db_file, "SELECT value FROM settings WHERE key = 'transfer.last_import'"),
            "\"" + plan["token"].get<std::string>() + "\",");
}

// Two ways for an import to fail: a token that doesn't match, which must cost nothing, and a table
// error in the middle of the work, after which database, vault, marker and guard must be as they
// were before.
TEST(TransferImport, TokensAndAFailedTableImportRestoringTheVault) {
  World w;
  English en;
  w.secret("provider:openai", "sk-here");
  // The document names a folder that neither the bundle nor this computer has. Inspection doesn't
  // object to it; the foreign key makes the import fail once it writes the tables.
  auto m = manifest_json(db::kSchemaVersion,
                         njson{{"documents", njson::array({njson{{"id", "00000000-0000-4000-8000-0000000000d1"}, {"name", "D"}, {"kind", "txt"},
                                                                  {"source", "s"}, {"folder_id", "nowhere"},
                                                                  {"created_at", 1}, {"updated_at", 1}}})}});
  // The same key as the local one with another value, so reading it back afterwards tells whether
  // the vault was restored ("sk-here") or left merged ("sk-bundle").
  m["secrets"] = {{"provider:openai", "sk-bundle"}};
  bundle_write(w.dir.path / "p.corvane", m);
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  const std::string token = plan["token"];
  // One character too many in the token. The refusal must not use up the pending import, since the
  // right token still reaches the tables below.
  EXPECT_EQ(w.run("transfer_import", {{"token", token + "0"}, {"options", {{"mode", "merge"}, {"take_calls", false}}}}).value("code", ""),
            "invalid_input");
  // Taken after the inspection and the refused token, so the comparison covers the failed import
  // alone.
  const std::string dump_before = dump_without_index(w.dirs().db_file);
  // Without this, two empty dumps would compare equal and the test would pass without having
  // looked at the database.
  ASSERT_NE(dump_before.find("CREATE TABLE"), std::string::npos);
  auto failed = w.run("transfer_import", {{"token", token}, {"options", {{"mode", "merge"}, {"take_calls", false}}}});
  // The message names the section being imported and carries SQLite's own reason.
  EXPECT_EQ(failed.dump(),
            R"({"code":"db","message":"Importing into “documents” failed: FOREIGN KEY constraint failed"})");
  EXPECT_EQ(secret_get(w.state->vault, "provider:openai").value(), "sk-here");
  EXPECT_EQ(secret_get(w.state->vault, transfer::kVaultBeforeKey).value(), std::nullopt);
  // Equal line for line: the rows written before the error were rolled back with the rest, and no
  // last-import row was added.
  EXPECT_EQ(dump_without_index(w.dirs().db_file), dump_before);
  // With a marker left behind, the next recovery would take this for an import cut short, although
  // it has already been undone.
  EXPECT_FALSE(std::filesystem::exists(transfer::import_marker_path(w.dirs())));
  // The count is cast because query_text reads the column as text.
  EXPECT_EQ(query_text(w.dirs().db_file, "SELECT CAST(count(*) AS TEXT) FROM documents"), "0,");
  // The safety copy is made before the tables are written and is kept when the import fails. One
  // folder also means that the refused token made none.
  std::size_t backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(w.dirs().root)) {
    if (e.path().filename().string().rfind("backup-", 0) == 0) ++backups;
  }
  EXPECT_EQ(backups, 1u);
  // The guard must be released on the failing path as well, or later exports and imports would be
  // refused as already in progress.
  EXPECT_FALSE(w.state->transfer_guard.held());
}

// A bundle that brings another interface language: the to-dos come back in
// the language the import leaves, like the rest of the interface.
TEST(TransferImport, ToDosInTheLanguageTheImportLeaves) {
  World w;
  English en;
  // Setting values are JSON texts inside the bundle, so the language carries its own quotes and
  // the port is a bare number. The port is there to bring a second reminder.
  bundle_write(w.dir.path / "it.corvane",
               manifest_json(db::kSchemaVersion, njson::object(), njson{{"language", "\"it\""}, {"server_port", "9000"}}));
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "it.corvane").string()}, {"password", nullptr}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  // The preview is worded before the import, in the language of the moment.
  EXPECT_EQ(plan["checks"].back(), "The microphone, speaker and automatic startup stay as set on this computer (they aren't copied).");
  auto result = w.run("transfer_import", {{"token", plan["token"]}, {"options", {{"mode", "replace"}, {"take_calls", false}}}});
  ASSERT_FALSE(result.contains("code")) << result.dump();
  // The import switched the running interface too, not just the stored setting.
  EXPECT_EQ(ui_language_current(), static_cast<std::uint8_t>(UiLanguage::It));
  std::vector<std::string> texts;
  for (const auto& t : result["todo"]) texts.push_back(t["text"]);
  // The microphone text was shown in English by the inspection above and is Italian here, so the
  // reminders are worded anew after the import and not taken over from the plan.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "La porta del server locale è 9000: controlla che non sia usata da un altro programma su questo computer.",
                       "Microfono, altoparlante e avvio automatico restano quelli di questo computer (non vengono copiati).",
                   }));
}

// Two helpers of the import tested directly: the naming of safety copies, and the move that puts
// staged files in place.
TEST(TransferImport, SafetyCopiesInOneSecondAndFilesPutInPlace) {
  World w;
  w.exec("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('l1', 'Local', '{}', '{}', '{}', 1, 1)");
  // Both calls get the same time, which forces the clash of names without depending on how fast
  // the test runs.
  const std::time_t now = 1767225600;  // one fixed second
  auto first = transfer::safety_copy_make(*w.state->db, w.dirs(), now);
  auto second = transfer::safety_copy_make(*w.state->db, w.dirs(), now);
  ASSERT_TRUE(first && second);
  // The second copy neither fails nor writes into the first: it takes the same name with "-2"
  // added.
  EXPECT_EQ(second->filename().string(), first->filename().string() + "-2");
  EXPECT_EQ(query_text(*second / "corvane.sqlite", "SELECT name FROM agents"), "Local,");

  testing::write_file(w.dir.path / "src.bin", "abc");
  // Neither "deep" nor "er" exists yet, so the helper has to create the missing parent folders.
  ASSERT_TRUE(transfer::file_move_or_copy(w.dir.path / "src.bin", w.dir.path / "deep" / "er" / "dst.bin").ok());
  EXPECT_EQ(testing::file_bytes(w.dir.path / "deep" / "er" / "dst.bin"), "abc");
  // The source has to be gone whichever way was taken. A copy that left it there would keep staged
  // files around.
  EXPECT_FALSE(std::filesystem::exists(w.dir.path / "src.bin"));
  // A missing source is reported as a failure.
  EXPECT_FALSE(transfer::file_move_or_copy(w.dir.path / "none.bin", w.dir.path / "x.bin").ok());
}

// An imported server that runs a program arrives switched off and listed;
// saving it needs the command confirmed once, which takes it off the list.
TEST(TransferImport, ImportedLocalCommandsNeedAConfirmation) {
  World w;
  English en;
  // The bundle says "enabled":true, so finding the server switched off below is the work of the
  // import.
  auto m = manifest_json(db::kSchemaVersion,
                         njson{{"mcp_servers", njson::array({njson{{"id", "00000000-0000-4000-8000-0000000000f1"}, {"prefix", "files"},
                                                                    {"config", R"({"name":"Files","transport":"stdio","command":"npx","args":[],"enabled":true})"},
                                                                    {"created_at", 1}, {"updated_at", 1}}})}});
  bundle_write(w.dir.path / "p.corvane", m);
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  auto done = w.run("transfer_import", {{"token", plan["token"]}, {"options", {{"mode", "merge"}, {"take_calls", false}}}});
  ASSERT_FALSE(done.contains("code")) << done.dump();
  // The list is a JSON array of server ids; the comma at the end comes from query_text.
  EXPECT_EQ(query_text(w.dirs().db_file, "SELECT value FROM settings WHERE key = 'mcp.unconfirmed'"), R"(["00000000-0000-4000-8000-0000000000f1"],)");
  auto row = db::db_mcp_server_get_locked(*w.state->db, "00000000-0000-4000-8000-0000000000f1");
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_FALSE(row->config.enabled);

  auto config = row->config;
  // What a user does by switching the imported server on, first without confirming its command.
  config.enabled = true;
  // Trying the server out would run its program just as saving and using it would, so the test
  // command asks for the same confirmation.
  auto tried = commands::command_run(w.app, "mcp_server_test",
                                     R"({"id":"00000000-0000-4000-8000-0000000000f1","input":)" + json::to_text(config) + R"(,"confirm_command":false})");
  ASSERT_FALSE(tried) << *tried;
  EXPECT_EQ(tried.error().message.rfind("Confirm", 0), 0u) << tried.error().message;
  // This refusal must change nothing stored: the same call with the confirmation is expected to
  // work right after it.
  auto refused = mcp_server_persist(*w.state->db, w.state->vault, std::string("00000000-0000-4000-8000-0000000000f1"), config, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("Confirm", 0), 0u) << refused.error().message;
  auto saved = mcp_server_persist(*w.state->db, w.state->vault, std::string("00000000-0000-4000-8000-0000000000f1"), config, true);
  ASSERT_TRUE(saved) << saved.error().message;
  // With its last id gone the setting is removed altogether. An empty list left in place would
  // read back as "[]," and not as an empty string.
  EXPECT_EQ(query_text(w.dirs().db_file, "SELECT value FROM settings WHERE key = 'mcp.unconfirmed'"), "");
  // One confirmation is enough: the id is off the list, so the same configuration is now saved
  // without confirming again.
  EXPECT_TRUE(mcp_server_persist(*w.state->db, w.state->vault, std::string("00000000-0000-4000-8000-0000000000f1"), config, false).ok());
}

// What a crash leaves, settled by the next run: without the commit the
// merged keys get their old values back (an added key goes); with it the
// files still staged are put in place, the removed documents' files go
// beside the safety copy and the merge stays.
TEST(TransferImport, RecoveryOfAnImportCutShort) {
  World w;
  const auto staging = w.dirs().root / "import-staging" / "t1";
  const auto backup = w.dirs().root / "backup-x";
  // Builds by hand what an import stopped halfway leaves behind. The vault already has the
  // bundle's values, the files still wait in staging and the marker is on disk. Whether the tables
  // were committed is the one thing that varies.
  auto cut = [&](bool committed) {
    w.secret("provider:openai", "sk-bundle");
    w.secret("alerts:telegram_token", "tg-bundle");
    // The values from before the merge, by key. A null says that the key didn't exist, so a
    // rollback has to delete it and not store an empty value.
    w.secret(transfer::kVaultBeforeKey, R"({"provider:openai":"sk-old","alerts:telegram_token":null})");
    std::filesystem::create_directories(staging / "documents");
    std::filesystem::create_directories(staging / "recordings");
    testing::write_file(staging / "documents" / "00000000-0000-4000-8000-0000000000d1.pdf", "pdf");
    testing::write_file(staging / "recordings" / "c0000001.wav", "wav");
    testing::write_file(w.dirs().documents / "old1.pdf", "old");
    // Recovery decides by this row. Equal to the marker's token "t1", the tables were committed
    // and the import is to be finished; "t0" belongs to an earlier import, so this one is undone.
    w.exec(committed ? "INSERT OR REPLACE INTO settings (key, value) VALUES ('transfer.last_import', '\"t1\"')"
                     : "INSERT OR REPLACE INTO settings (key, value) VALUES ('transfer.last_import', '\"t0\"')");
    // The last field lists the document files to set aside. "gone.txt" doesn't exist on disk, and
    // recovery has to get past such an entry. A failed ASSERT in here ends only the lambda, not
    // the test.
    ASSERT_TRUE(transfer::import_marker_write(
        w.dirs(), transfer::ImportMarker{"t1", backup.string(), staging.string(), {"old1.pdf", "gone.txt"}}));
  };
  // Without a marker there is nothing to settle, and the call changes nothing.
  EXPECT_EQ(transfer::import_recover(*w.state).value(), transfer::Recovered::none);

  cut(false);
  EXPECT_EQ(transfer::import_recover(*w.state).value(), transfer::Recovered::rolled_back);
  EXPECT_EQ(secret_get(w.state->vault, "provider:openai").value(), "sk-old");
  // This key came with the bundle and had null as its earlier value, so it is deleted.
  EXPECT_EQ(secret_get(w.state->vault, "alerts:telegram_token").value(), std::nullopt);
  EXPECT_EQ(secret_get(w.state->vault, transfer::kVaultBeforeKey).value(), std::nullopt);
  // Undoing also means that the staged document isn't put in place and that the file marked for
  // removal stays where it was.
  EXPECT_FALSE(std::filesystem::exists(w.dirs().documents / "00000000-0000-4000-8000-0000000000d1.pdf"));
  EXPECT_TRUE(std::filesystem::exists(w.dirs().documents / "old1.pdf"));
  EXPECT_FALSE(std::filesystem::exists(transfer::import_marker_path(w.dirs())));

  // Everything is written again from the start, because the rollback has already put the old
  // values back and removed the marker.
  cut(true);
  EXPECT_EQ(transfer::import_recover(*w.state).value(), transfer::Recovered::completed);
  EXPECT_EQ(secret_get(w.state->vault, "provider:openai").value(), "sk-bundle");
  EXPECT_EQ(secret_get(w.state->vault, transfer::kVaultBeforeKey).value(), std::nullopt);
  EXPECT_EQ(testing::file_bytes(w.dirs().documents / "00000000-0000-4000-8000-0000000000d1.pdf"), "pdf");
  EXPECT_EQ(testing::file_bytes(w.dirs().recordings / "c0000001.wav"), "wav");
  // The test never creates the backup folder, so recovery has to make it before moving the file
  // there.
  EXPECT_EQ(testing::file_bytes(backup / "documents" / "old1.pdf"), "old");
  EXPECT_FALSE(std::filesystem::exists(w.dirs().documents / "old1.pdf"));
  EXPECT_FALSE(std::filesystem::exists(transfer::import_marker_path(w.dirs())));
  // A finished recovery leaves no marker, so running it again does nothing.
  EXPECT_EQ(transfer::import_recover(*w.state).value(), transfer::Recovered::none);

  // An import whose owner lock a live process holds (this one here, as
  // another program on the folder would) is that process's: left alone.
  cut(false);
  {
    // Two checks in one: the call itself succeeded, and the lock was really obtained. It is given
    // up at the end of the block.
    auto owner = owner_lock_take(w.dirs().root, kOwnerLockImport);
    ASSERT_TRUE(owner && *owner);
    EXPECT_EQ(transfer::import_recover(*w.state).value(), transfer::Recovered::none);
    EXPECT_TRUE(std::filesystem::exists(transfer::import_marker_path(w.dirs())));
    EXPECT_EQ(secret_get(w.state->vault, "provider:openai").value(), "sk-bundle");
  }
  // The same leftovers as a moment ago; only the lock is gone. Now the import counts as abandoned
  // and is rolled back.
  EXPECT_EQ(transfer::import_recover(*w.state).value(), transfer::Recovered::rolled_back);
  EXPECT_EQ(secret_get(w.state->vault, "provider:openai").value(), "sk-old");
}

// After the import every stored SIP connection is applied again, a user
// agent whose connection the import removed is stopped, and the MCP servers
// of before lose their sessions.
TEST(TransferImport, ConnectionsFollowTheImport) {
  World w;
  English en;
  // A server known before the import but not in the bundle. The entry fetched for it below has to
  // exist first, or its absence at the end would prove nothing.
  w.exec(R"(INSERT INTO mcp_servers (id, prefix, config, created_at, updated_at) VALUES ('m-local', 'files', '{"name":"F","transport":"http","url":"http://127.0.0.1:9/"}', 1, 1))");
  ASSERT_TRUE(w.state->mcp);
  (void)w.state->mcp->entry_get("m-local");
  auto m = manifest_json(db::kSchemaVersion,
                         njson{{"sip_accounts", njson::array({njson{{"id", "00000000-0000-4000-8000-00000000005a"}, {"kind", "generic"}, {"label", "Office"},
                                                                    {"created_at", 1}, {"updated_at", 1}}})}});
  bundle_write(w.dir.path / "p.corvane", m);
  std::mutex mu;
  std::vector<std::string> started, stopped;
  runtime::Notify release;
  SipControl control;
  // Replaces the real start: it notes the id and reports success without opening a connection. The
  // lock may be held to the end because the coroutine never suspends.
  control.start = [&](App, runtime::Runtime&, std::string id) -> boost::asio::awaitable<Status> {
    std::lock_guard lock(mu);
    started.push_back(id);
    co_return Status{};
  };
  control.stop = [&](App a, runtime::Runtime& rt, std::string id) -> boost::asio::awaitable<void> {
    {
      // The lock has a block of its own so that it is released before the co_await below. Held
      // across a suspension, it could block other threads or be released on the wrong one.
      std::lock_guard lock(mu);
      stopped.push_back(id);
    }
    // Lets the task behind the "gone" agent end. It comes before the wait for that agent to stop,
    // because the task does nothing but wait for this signal.
    release.notify_one();
    co_await sip::sip_ua_stop_wait(a, rt, id);
  };
  w.state->sip_control.install(control);
  {
    // This agent is only in the registry, with no stored connection behind it: the state after an
    // import has removed its row.
    sip::SipUaAccount account{"gone", "Old", {}, "", SipAccountKind::generic};
    auto shared = std::make_shared<sip::SipUaShared>(account, sip::sip_ua_env(w.app, w.rt));
    // The coroutine gets the notifier as a parameter and not as a capture. The lambda is a
    // temporary that is gone after this statement, so a captured reference would no longer be
    // valid when the coroutine resumes.
    auto task = w.rt.spawn([](runtime::Notify& n) -> boost::asio::awaitable<void> { co_await n.notified(); }(release));
    sip::sip_registry(*w.state).ua_insert("gone", sip::SipUaHandle{std::move(shared), std::move(task)});
  }
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  auto done = w.run("transfer_import", {{"token", plan["token"]}, {"options", {{"mode", "replace"}, {"take_calls", false}}}});
  ASSERT_FALSE(done.contains("code")) << done.dump();
  std::lock_guard lock(mu);
  // Exact lists: only the vanished connection is stopped, and the imported one is started once.
  EXPECT_EQ(stopped, std::vector<std::string>{"gone"});
  EXPECT_EQ(started, std::vector<std::string>{"00000000-0000-4000-8000-00000000005a"});
  // The start above registers no agent, so an empty registry means that "gone" was really taken
  // out.
  EXPECT_TRUE(sip::sip_registry(*w.state).ua_ids().empty());
  EXPECT_FALSE(w.state->mcp->entry_find("m-local"));
}

// Taking calls at a fixed public address: after the import the Twilio
// numbers are pointed at it again, whatever the bundle changed.
TEST(TransferImport, TwilioNumbersPointedAtThePublicAddressAfterwards) {
  World w;
  twilio_test::TwilioFake fake(twilio_test::account_file(njson::array(
      {{{"sid", twilio_test::kPn1}, {"phone_number", "+40311111111"}, {"voice_url", "https://old.example/voice"}}})));
  {
    // The database lock is held for this block only, and released before the calls below that go
    // through the application's state.
    auto g = w.state->db->lock();
    ASSERT_TRUE(g.ok());
    auto& c = g->conn();
    // Private settings are stored as JSON text, so a string is dumped with its quotes.
    ASSERT_TRUE(db::settings_private_put(c, db::keys::kTwilioApiBase, njson(fake.base()).dump()).ok());
    ASSERT_TRUE(db::settings_private_put(c, db::keys::kTwilioAccountSid, njson(twilio_test::kSid).dump()).ok());
    ASSERT_TRUE(db::numbers_import_twilio(c, twilio_test::kPn1, "+40311111111", "").ok());
  }
  w.secret(twilio::kAuthTokenSecret, twilio_test::kToken);
  Settings s = app_state_settings(*w.state);
  // Both are needed for the case: a public address to point the numbers at, and calls being taken.
  s.public_url = "https://pub.example";
  s.auto_answer = true;
  ASSERT_TRUE(app_state_save_settings(*w.state, s).ok());
  // The bundle carries one agent and nothing about telephony, so the numbers are updated because
  // of the import itself and not because of a changed number.
  auto m = manifest_json(db::kSchemaVersion,
                         njson{{"agents", njson::array({njson{{"id", "00000000-0000-4000-8000-0000000000a1"}, {"name", "Alpha"}, {"stt", "{}"},
                                                               {"llm", "{}"}, {"tts", "{}"}, {"created_at", 1},
                                                               {"updated_at", 1}}})}});
  bundle_write(w.dir.path / "p.corvane", m);
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  // Neither saving the settings nor the inspection has contacted Twilio, so the POST awaited below
  // can only come from the import.
  EXPECT_TRUE(fake.requests().empty());
  auto done = w.run("transfer_import", {{"token", plan["token"]}, {"options", {{"mode", "merge"}, {"take_calls", true}}}});
  ASSERT_FALSE(done.contains("code")) << done.dump();
  // The update isn't assumed to be finished when the command answers: first the request has to
  // arrive, then the changed state has to show.
  ASSERT_TRUE(fake.peer().wait_for([](const njson& l) { return l.value("method", "") == "POST"; }).has_value());
  testing::wait_until([&] { return fake.state()["numbers"][0]["voice_url"] == "https://pub.example/twilio/voice"; });
  // Repeats the condition just waited for, so that if it was never met the failure shows the
  // address actually found.
  EXPECT_EQ(fake.state()["numbers"][0]["voice_url"], "https://pub.example/twilio/voice");
}

}  // namespace
}  // namespace corvane::import_test
