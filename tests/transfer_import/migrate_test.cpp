// An older manifest brought up to this build's schema in memory: tables the
// old schema lacked, the call tables only with calls, settings the
// migrations add or remove, and chunk rows without their local id.
#include <gtest/gtest.h>

#include <map>

#include "db/migrations.hpp"
#include "json/value.hpp"
#include "transfer/bundle/lookups.hpp"
#include "transfer/bundle/manifest.hpp"
#include "transfer/bundle/migrate.hpp"
#include "transfer_import/import_fixture.hpp"

namespace corvane::import_test {
namespace {

// Builds manifests as JSON, parses them with bundle_manifest_read and runs the resulting Bundle
// through bundle_import_db, which changes it in place. The schema number given to manifest_json
// decides where the migrations start, so a test picks a number just below the change it wants to
// see. The checks then read the same Bundle back: its schema, its tables as rows of columns, and
// its settings as JSON text. Most tests use the built-in migrations, while one passes its own list
// to bundle_import_db_with.
transfer::Bundle manifest(const njson& m) {
  auto b = transfer::bundle_manifest_read(m.dump());
  EXPECT_TRUE(b) << b.error().message;
  return std::move(b).value();
}

// The provider columns are strings holding JSON text, not nested objects, because that is how the
// table stores them. `languages` is left out on purpose: one test checks that the migrated row
// gets that column at its default.
njson agent(const char* id, const char* name, const char* advanced = "{}") {
  return njson{{"id", id},   {"name", name}, {"stt", "{}"},       {"llm", "{}"},
               {"tts", "{}"}, {"advanced", advanced}, {"created_at", 1}, {"updated_at", 2}};
}

TEST(BundleMigrate, TableAbsentAtTheOldSchemaComesBackEmpty) {
  // Folders came with schema 6: a schema-5 bundle's folder rows are not loaded.
  auto b = manifest(manifest_json(5, njson{{"agents", njson::array({agent("a1", "Ana")})},
                                           {"knowledge_folders", njson::array({njson{{"id", "f1"}, {"name", "F"}}})}}));
  ASSERT_TRUE(transfer::bundle_import_db(b).ok());
  EXPECT_EQ(b.schema, static_cast<std::uint32_t>(db::kSchemaVersion));
  // Every plain table must be present, even those the manifest never named. The call tables must
  // be absent, because manifest_json leaves `with_calls` false.
  for (auto t : transfer::BUNDLE_TABLES) EXPECT_TRUE(b.tables.count(std::string(t))) << t;
  for (auto t : transfer::BUNDLE_CALL_TABLES) EXPECT_FALSE(b.tables.count(std::string(t))) << t;
  EXPECT_TRUE(b.tables["knowledge_folders"].empty());
  ASSERT_EQ(b.tables["agents"].size(), 1u);
  EXPECT_EQ(b.tables["agents"][0]["name"], "Ana");
  EXPECT_EQ(b.tables["agents"][0]["languages"], "[]");  // a column added since, at its default
}

TEST(BundleMigrate, CallsAndASettingTheMigrationsAdd) {
  // Schema 18 reset `mask_numbers`; schema 19 moved a single agent time
  // zone into the setting `timezone`.
  njson m = manifest_json(
      17,
      njson{{"agents", njson::array({agent("a1", "Ana", R"({"timezone":"Europe/Rome"})")})},
            {"calls", njson::array({njson{{"id", "c1"}, {"source", "sip"}, {"status", "resolved"}, {"started_at", 5}}})},
            {"call_turns", njson::array({njson{{"call_id", "c1"}, {"idx", 0}, {"role", "caller"}, {"text", "Bună"},
                                                {"at_ms", 10}}})}},
      njson{{"language", "\"ro\""}, {"mask_numbers", "true"}});
  // manifest_json writes false here, so the flag has to be turned on before the manifest is
  // parsed.
  m["with_calls"] = true;
  auto b = manifest(m);
  auto st = transfer::bundle_import_db(b);
  ASSERT_TRUE(st.ok()) << st.error().message;
  for (auto t : transfer::BUNDLE_CALL_TABLES) EXPECT_TRUE(b.tables.count(std::string(t))) << t;
  // Setting values are JSON text, so a string keeps its own quotes inside the C++ string.
  EXPECT_EQ(b.settings["timezone"], "\"Europe/Rome\"");
  EXPECT_EQ(b.settings["mask_numbers"], "false");  // schema 18's reset
  // The time zone is moved, not copied: the agent's `advanced` loses the key and ends as an empty
  // object.
  EXPECT_EQ(b.tables["agents"][0]["advanced"], "{}");
  ASSERT_EQ(b.tables["calls"].size(), 1u);
  ASSERT_EQ(b.tables["call_turns"].size(), 1u);
  EXPECT_EQ(b.tables["call_turns"][0]["text"], "Bună");
  EXPECT_EQ(b.tables["call_turns"][0]["call_id"], "c1");
}

TEST(BundleMigrate, RunToolListsAreKeptOnceByNumber) {
  // Schema 31 keeps each run's list of offered tools once, by number.
  const std::string crm = R"([{"server_name":"CRM","tool":"crm_update","description":"","parameters":"{}"}])";
  njson runs = njson::array();
  int n = 0;
  // The cast is needed because a bare nullptr has its own type, and the braced list must have one
  // element type for the loop to compile.
  for (const char* tools : {crm.c_str(), "[]", crm.c_str(), static_cast<const char*>(nullptr)}) {
    // Members of a braced list are evaluated left to right, so `++n` in `run` happens before
    // `created_at` reads n: the first row gets run 1 and created_at 1, the last gets 4 and 4.
    njson r{{"call_id", "c1"}, {"run", ++n}, {"status", "done"}, {"created_at", n}, {"updated_at", n}};
    r["tools"] = tools ? njson(tools) : njson(nullptr);
    runs.push_back(r);
  }
  njson m = manifest_json(
      30, njson{{"calls", njson::array({njson{{"id", "c1"}, {"source", "sip"}, {"status", "resolved"},
                                              {"started_at", 5}}})},
                {"after_call_runs", runs}});
  m["with_calls"] = true;
  auto b = manifest(m);
  auto st = transfer::bundle_import_db(b);
  ASSERT_TRUE(st.ok()) << st.error().message;
  // Four runs carry the CRM list, an empty list, the CRM list again and null. The repeated text is
  // stored once and null makes no list, which leaves two. The empty list still counts as a list.
  ASSERT_EQ(b.tables["after_call_tool_lists"].size(), 2u);
  // Lists are looked up by id, so the test does not depend on which number each one was given.
  std::map<std::int64_t, std::string> lists;
  for (const auto& l : b.tables["after_call_tool_lists"]) lists[l["id"].get<std::int64_t>()] = l["tools"];
  ASSERT_EQ(b.tables["after_call_runs"].size(), 4u);
  std::vector<std::string> got;
  for (const auto& r : b.tables["after_call_runs"]) {
    EXPECT_FALSE(r.contains("tools"));
    // A null id means the run had no list recorded, shown as "-" to keep it apart from the
    // recorded empty list "[]".
    got.push_back(r["tool_list_id"].is_null() ? "-" : lists.at(r["tool_list_id"].get<std::int64_t>()));
  }
  EXPECT_EQ(got, (std::vector<std::string>{crm, "[]", crm, "-"}));
}

TEST(BundleMigrate, ASettingAMigrationRemovesIsGone) {
  std::vector<db::Migration> list = db::migrations();
  // The extra migration goes last, after all the built-in ones, so it acts on the settings table
  // in its newest form.
  list.push_back({"9999_drop_setting", "DELETE FROM settings WHERE key = 'old.flag'"});
  auto b = manifest(manifest_json(db::kSchemaVersion - 1, njson::object(),
                                  njson{{"old.flag", "true"}, {"language", "\"it\""}}));
  ASSERT_TRUE(transfer::bundle_import_db_with(b, list).ok());
  EXPECT_FALSE(b.settings.count("old.flag"));
  EXPECT_EQ(b.settings["language"], "\"it\"");
  // The resulting schema is the length of the list that was passed in, so it counts the added
  // migration too.
  EXPECT_EQ(b.schema, list.size());
}

TEST(BundleMigrate, ChunksComeBackWithoutId) {
  njson doc{{"id", "d1"}, {"name", "Prețuri"}, {"kind", "txt"}, {"source", "p.txt"}, {"created_at", 1},
            {"updated_at", 1}};
  // The chunk brings an id from its source database, and the binary column travels as an object
  // with a `$blob` member holding base64 text. The parent document is in the same manifest because
  // a chunk without one is refused.
  njson chunk{{"id", 77}, {"doc_id", "d1"}, {"idx", 0}, {"text", "preț"}, {"embedding", {{"$blob", "AAAA"}}}};
  auto b = manifest(manifest_json(22, njson{{"documents", njson::array({doc})}, {"chunks", njson::array({chunk})}}));
  auto st = transfer::bundle_import_db(b);
  ASSERT_TRUE(st.ok()) << st.error().message;
  ASSERT_EQ(b.tables["chunks"].size(), 1u);
  // The id is dropped, since doc_id and idx are enough to tell chunks apart and a foreign id could
  // clash with a local one.
  EXPECT_FALSE(b.tables["chunks"][0].contains("id"));
  EXPECT_EQ(b.tables["chunks"][0]["embedding"]["$blob"], "AAAA");
}

TEST(BundleMigrate, AChildWithoutItsParentFails) {
  // No document "nobody" exists in the manifest, so the row breaks the foreign key. The whole
  // import must fail, with a message naming the table, rather than skip the row.
  njson chunk{{"doc_id", "nobody"}, {"idx", 0}, {"text", "x"}, {"embedding", {{"$blob", "AAAA"}}}};
  auto b = manifest(manifest_json(22, njson{{"chunks", njson::array({chunk})}}));
  auto st = transfer::bundle_import_db(b);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "db");
  EXPECT_NE(st.error().message.find("chunks"), std::string::npos) << st.error().message;
}

}  // namespace
}  // namespace corvane::import_test
