// The table import inside one transaction: merge and replace, the rows a
// second computer collides with (numbers, MCP prefixes, single carrier
// connections), work left half done there, recordings not carried, the
// settings that stay here, and the failures that leave nothing behind.
#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "db/calls_seed.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "db/row_query.hpp"
#include "i18n/language.hpp"
#include "json/value.hpp"
#include "transfer/bundle/dump.hpp"
#include "transfer/bundle/import.hpp"
#include "transfer/bundle/lookups.hpp"
#include "transfer/bundle/upsert.hpp"

namespace corvane::import_test {
namespace {

using transfer::Bundle;
using transfer::BundleRow;
using transfer::ImportOptions;

// Turns JSON text into a row as a bundle carries it. A column left out of the text is absent from
// the row, which is not the same as a null.
BundleRow row(std::string_view text) { return json::parse(text).value(); }

// Both leave take_calls off. The settings test turns it on in a copy, so these constants can be
// shared by all tests.
constexpr ImportOptions kMerge{ImportMode::merge, false};
constexpr ImportOptions kReplace{ImportMode::replace, false};

// An in-memory database at the current schema, with the import wrapped in the transaction it
// expects from its caller. The reading methods return plain text, so a test can compare a whole
// column in one line.
struct Db {
  db::Connection conn = db::db_open_memory(db::kSchemaVersion).value();
  // No file is looked up here. The folder is just what a carried recording's name is put under, as
  // in /data/recordings/c9.wav.
  std::filesystem::path recordings = "/data/recordings";
  // SQLite keeps this setting per connection and ignores a change inside a transaction, so it is
  // set before import() begins one.
  Db() { EXPECT_TRUE(conn.execute_batch("PRAGMA foreign_keys = ON").ok()); }
  // A failed ASSERT leaves this function but not the test that called it, so the lines after a bad
  // seed still run.
  void exec(std::string_view sql) { ASSERT_TRUE(conn.execute_batch(sql).ok()) << sql; }
  // The carried set names recordings by their path in the bundle, such as recordings/c9.wav. The
  // unconfirmed list receives the ids of servers that the import switched off.
  Status import(const Bundle& b, const ImportOptions& o, const std::set<std::string>& carried = {},
                std::vector<std::string>* unconfirmed = nullptr) {
    EXPECT_TRUE(conn.execute_batch("BEGIN").ok());
    // The table import neither commits nor rolls back. The status decides below, so whatever a
    // failed import had already written is taken back by the ROLLBACK.
    Status st = transfer::bundle_import_tables(conn, b, o, recordings, carried, unconfirmed);
    EXPECT_TRUE(conn.execute_batch(st.ok() ? "COMMIT" : "ROLLBACK").ok());
    return st;
  }
  // Values are written as JSON with a space after each, so a text is quoted and a null is not:
  // "a1" null. An empty table gives an empty string.
  std::string ids(std::string_view table, std::string_view column = "id") {
    std::string out;
    const auto rows = transfer::table_dump_rows(conn, table).value();
    for (const auto& r : rows) out += json::dump(r.at(std::string(column))) + " ";
    return out;
  }
  // Gives "-" for a key that is not stored. Stored values are JSON text, so a string setting comes
  // back with its quotes.
  std::string setting(std::string_view key) {
    auto v = conn.query_row("SELECT value FROM settings WHERE key = ?1", [](const db::Row& r) { return r.text(0); },
                            key);
    return v ? *v : "-";
  }
  // A text to compare before and after a failure: the ids of the ordinary tables, the row counts
  // of the call tables and the settings in full. It shows rows added or removed, not an edit to
  // another column.
  std::string dump_all() {
    std::string out;
    for (auto t : transfer::BUNDLE_TABLES) out += ids(t) + "|";
    for (auto t : transfer::BUNDLE_CALL_TABLES) out += std::to_string(transfer::table_dump_rows(conn, t)->size()) + "|";
    auto s = transfer::table_dump_rows(conn, "settings").value();
    for (const auto& r : s) out += json::dump(r) + ";";
    return out;
  }
};

// Ends at VALUES so that each test appends its own rows, with the seven values in this column
// order.
const char* kAgents = "INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ";

TEST(TableImport, MergeOverASameIdAgent) {
  Db d;
  // The local access row and the bundle's join the same agent and document under different ids.
  d.exec(std::string(kAgents) + "('a1', 'Local', '{}', '{}', '{}', 1, 1), ('a2', 'Other', '{}', '{}', '{}', 1, 1);"
         "INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('d1', 'D', 'txt', 's', 1, 1);"
         "INSERT INTO knowledge_access (id, agent_id, doc_id) VALUES ('k-local', 'a1', 'd1')");
  Bundle b;
  b.tables["agents"] = {row(R"({"id":"a1","name":"Imported","stt":"{}","llm":"{}","tts":"{}","created_at":1,"updated_at":2})")};
  b.tables["documents"] = {row(R"({"id":"d1","name":"D","kind":"txt","source":"s","created_at":1,"updated_at":1})")};
  b.tables["knowledge_access"] = {row(R"({"id":"k-bundle","agent_id":"a1","doc_id":"d1"})")};
  auto st = d.import(b, kMerge);
  ASSERT_TRUE(st.ok()) << st.error().message;
  // The agent with the same id takes the bundle's name, and a2, which the bundle does not know,
  // stays because this is a merge.
  EXPECT_EQ(d.ids("agents", "name"), "\"Imported\" \"Other\" ");
  // One row per agent and document: the bundle's k-bundle takes the place of k-local although
  // their ids differ.
  EXPECT_EQ(d.ids("knowledge_access"), "\"k-bundle\" ");
}

TEST(TableImport, ReplaceDeletesWhatTheBundleLacksButKeepsCallsItDidNotCarry) {
  Db d;
  d.exec(std::string(kAgents) + "('a1', 'Local', '{}', '{}', '{}', 1, 1);"
         "INSERT INTO numbers (id, sid, e164, provider, created_at, updated_at) VALUES ('n1', 'PN1', '+1', 'twilio', 1, 1);"
         "INSERT INTO calls (id, source, status, started_at) VALUES ('c-local', 'sip', 'resolved', 1);"
         "INSERT INTO call_turns (call_key, idx, role, text, at_ms) SELECT key, 0, 'caller', 'x', 1 FROM calls WHERE id = 'c-local'");
  Bundle b;
  // An empty list clears the local numbers in replace mode.
  b.tables["numbers"] = {};
  b.tables["agents"] = {row(R"({"id":"a9","name":"New","stt":"{}","llm":"{}","tts":"{}","created_at":1,"updated_at":1})")};
  ASSERT_TRUE(d.import(b, kReplace).ok());
  EXPECT_EQ(d.ids("numbers"), "");
  EXPECT_EQ(d.ids("agents"), "\"a9\" ");
  // The bundle does not say that it carries calls, so a replace leaves the local call and its turn
  // alone. Otherwise a bundle made without calls would wipe the call history.
  EXPECT_EQ(d.ids("calls"), "\"c-local\" ");
  EXPECT_EQ(transfer::table_dump_rows(d.conn, "call_turns")->size(), 1u);

  // With calls, the local call goes and the bundle's arrives with exactly its turns.
  b.with_calls = true;
  b.tables["calls"] = {row(R"({"id":"c9","source":"sip","status":"resolved","started_at":2,"recording_path":"recordings/c9.wav"})")};
  b.tables["call_turns"] = {row(R"({"call_id":"c9","idx":0,"role":"agent","text":"Bună","at_ms":1})")};
  // The same bundle is imported again. Naming the recording as carried is what lets its path
  // become one in this computer's folder.
  ASSERT_TRUE(d.import(b, kReplace, {"recordings/c9.wav"}).ok());
  EXPECT_EQ(d.ids("calls"), "\"c9\" ");
  EXPECT_EQ(d.ids("calls", "recording_path"), "\"/data/recordings/c9.wav\" ");
  EXPECT_EQ(transfer::table_dump_rows(d.conn, "call_turns")->size(), 1u);
  // A recording that was not carried is no path here.
  ASSERT_TRUE(d.import(b, kMerge, {}).ok());
  // The merge writes over the c9 that the replace brought in, so the path stored a moment ago is
  // cleared and not kept from before.
  EXPECT_EQ(d.ids("calls", "recording_path"), "null ");
}

// Replace mode keeps only the carried chunks, turns and after-call work
// (even a carried chunk of a document that only this computer has goes with
// it); merge mode keeps the local ones beside them.
TEST(TableImport, ReplaceKeepsOnlyTheCarriedDependants) {
  for (const auto& mode : {kMerge, kReplace}) {
    SCOPED_TRACE(mode.mode == ImportMode::merge ? "merge" : "replace");
    Db d;
    // Two local chunks under one document: the bundle carries its own chunk 0 and nothing for
    // chunk 1, so overwriting and keeping can be told apart.
    d.exec("INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('d-local', 'L', 'txt', 's', 1, 1);"
           "INSERT INTO chunks (doc_id, idx, text, embedding) VALUES ('d-local', 0, 'here', x'00'), ('d-local', 1, 'two', x'00');"
           "INSERT INTO calls (id, source, status, started_at) VALUES ('c-local', 'sip', 'resolved', 1);"
           "INSERT INTO call_turns (call_key, idx, role, text, at_ms) SELECT key, 0, 'caller', 'x', 1 FROM calls WHERE id = 'c-local';"
           "INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at) VALUES ('c-local', 0, 'done', 1, 1)");
    Bundle b;
    b.with_calls = true;
    b.tables["documents"] = {row(R"({"id":"d1","name":"D","kind":"txt","source":"s","created_at":1,"updated_at":1})")};
    // The second chunk belongs to d-local, which is not among the bundle's documents. The
    // embedding column is binary and travels in JSON as an object with a $blob text.
    b.tables["chunks"] = {row(R"({"doc_id":"d1","idx":0,"text":"one","embedding":{"$blob":"AAAA"}})"),
                          row(R"({"doc_id":"d-local","idx":0,"text":"carried","embedding":{"$blob":"AAAA"}})")};
    b.tables["calls"] = {row(R"({"id":"c9","source":"sip","status":"resolved","started_at":2})")};
    b.tables["call_turns"] = {row(R"({"call_id":"c9","idx":0,"role":"agent","text":"Bună","at_ms":1})")};
    b.tables["after_call_runs"] = {row(R"({"call_id":"c9","run":0,"status":"done","created_at":1,"updated_at":1})")};
    auto st = d.import(b, mode);
    ASSERT_TRUE(st.ok()) << st.error().message;
    const bool merge = mode.mode == ImportMode::merge;
    // In a merge chunk 0 of d-local changes from "here" to "carried", chunk 1 stays "two" and d1
    // adds "one". In a replace d-local is deleted, so its carried chunk has no document left and
    // "one" remains alone.
    EXPECT_EQ(d.ids("chunks", "text"), merge ? "\"carried\" \"two\" \"one\" " : "\"one\" ");
    // The table stores the call's integer key, but a dump names the call by its id, which is what
    // allows turns to move between databases.
    EXPECT_EQ(d.ids("call_turns", "call_id"), merge ? "\"c-local\" \"c9\" " : "\"c9\" ");
    EXPECT_EQ(d.ids("after_call_runs", "call_id"), merge ? "\"c-local\" \"c9\" " : "\"c9\" ");
  }
}

// A call's integer key belongs to the database that holds it: the carried
// calls take keys free here, whatever keys they had there, and the search
// finds them by their texts.
TEST(TableImport, CarriedCallsTakeKeysOfThisDatabase) {
  for (const auto& mode : {kMerge, kReplace}) {
    SCOPED_TRACE(mode.mode == ImportMode::merge ? "merge" : "replace");
    Db d;
    d.exec("INSERT INTO calls (id, source, status, started_at) VALUES ('c-local', 'sip', 'resolved', 1);"
           "INSERT INTO call_turns (call_key, idx, role, text, at_ms) SELECT key, 0, 'caller', 'aici', 1 FROM calls WHERE id = 'c-local'");
    // The bundle's call is given this very key below, so the clash is certain and does not depend
    // on how keys are handed out.
    const auto local_key = d.conn.query_int("SELECT key FROM calls WHERE id = 'c-local'").value();
    Bundle b;
    b.with_calls = true;
    b.tables["calls"] = {row(json::dump(json::Value{{"id", "c9"}, {"source", "sip"}, {"status", "resolved"},
                                                    {"started_at", 2}, {"key", local_key}}))};
    b.tables["call_turns"] = {row(R"({"call_id":"c9","idx":0,"role":"caller","text":"Bună ziua","at_ms":1})")};
    auto st = d.import(b, mode);
    ASSERT_TRUE(st.ok()) << st.error().message;
    EXPECT_EQ(d.ids("calls"), mode.mode == ImportMode::merge ? "\"c-local\" \"c9\" " : "\"c9\" ");
    // Follows the index from the folded text to its references and on to the calls. With
    // group_concat a wrongly linked second call would show in the answer beside c9.
    auto found = d.conn.query_row(
        "SELECT group_concat(c.id) FROM call_search_texts x JOIN call_search_refs r ON r.text_id = x.id "
        "JOIN calls c ON c.key = r.call_key WHERE x.folded = call_search_fold('buna ziua')",
        [](const db::Row& r) { return r.text(0); });
    ASSERT_TRUE(found.ok()) << found.error().message;
    // The local turn says something else, so c-local in the result would mean that the carried
    // turn was tied to the local call's key.
    EXPECT_EQ(*found, "c9");
    // The calls' kept counts follow the import, as they follow every insert.
    auto counted = d.conn.query_row(
        "SELECT (SELECT group_concat(day || '/' || source || '/' || calls, ' ') FROM call_day_counts) || ' ' || "
        "(SELECT count(*) FROM calls)",
        [](const db::Row& r) { return r.text(0); });
    ASSERT_TRUE(counted.ok()) << counted.error().message;
    // Each entry reads day/source/calls, followed by the number of rows in calls. Both start times
    // fall on day 0, so a merge gives 0/sip/2 and a total of 2, and a replace 0/sip/1 and a total
    // of 1.
    EXPECT_EQ(*counted, mode.mode == ImportMode::merge ? "0/sip/2 2" : "0/sip/1 1");
  }
}

// The call search's index: each searched text with the calls that hold it
// (by id) and how many times, in one comparable text.
std::string search_index(db::Connection& conn) {
  // Uses call ids and folded texts in place of the integer keys, which may differ between two
  // databases with the same content, and sorts the lines so that insertion order does not matter.
  auto rows = db::query_rows(
      conn,
      "SELECT x.kind || '|' || x.folded || '|' || c.id || '|' || r.n FROM call_search_refs r "
      "JOIN call_search_texts x ON x.id = r.text_id JOIN calls c ON c.key = r.call_key ORDER BY 1",
      [](const db::Row& r) { return r.text(0); });
  EXPECT_TRUE(rows.ok());
  std::string out;
  for (const auto& r : rows.value_or(std::vector<std::string>{})) out += r + "\n";
  // Adds up texts that no call refers to and references to calls that are gone. The main query
  // joins all three tables and would silently leave both out.
  auto orphans = conn.query_int(
      "SELECT (SELECT count(*) FROM call_search_texts x WHERE NOT EXISTS (SELECT 1 FROM call_search_refs r WHERE "
      "r.text_id = x.id)) + (SELECT count(*) FROM call_search_refs r WHERE NOT EXISTS (SELECT 1 FROM calls c WHERE "
      "c.key = r.call_key))");
  // A query that fails gives -1 and so fails the check too.
  EXPECT_EQ(orphans.value_or(-1), 0);
  // The texts' trigrams hold every text and no other.
  EXPECT_TRUE(conn.execute_batch(
      "INSERT INTO call_search_trigrams (call_search_trigrams, rank) VALUES ('integrity-check', 1)"));
  return out;
}

// Holds each trigger's name and its SQL, so a trigger that was dropped, added or recreated
// differently after an import shows as a difference.
std::string triggers(db::Connection& conn) {
  auto rows = db::query_rows(conn, "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name",
                             [](const db::Row& r) { return r.text(0); });
  std::string out;
  for (const auto& r : rows.value_or(std::vector<std::string>{})) out += r + "\n";
  return out;
}

// The index the per-row triggers keep for the calls and turns `conn` holds:
// the same rows inserted one by one into an empty database.
std::string search_index_by_triggers(db::Connection& conn) {
  Db fresh;
  // Only calls and turns are copied, so a call's link to an agent would have nothing to point to
  // here and enforcement would refuse the row.
  fresh.exec("PRAGMA foreign_keys = OFF");
  // Calls go in first because a turn has to find its call.
  for (const char* table : {"calls", "call_turns"}) {
    auto columns = transfer::table_column_names(fresh.conn, table).value();
    const auto rows = transfer::table_dump_rows(conn, table).value();
    // One upsert per row lets the triggers fire for each of them, which makes this the reference
    // that a bulk rebuild is measured against.
    for (const auto& r : rows) EXPECT_TRUE(transfer::bundle_row_upsert(fresh.conn, table, columns, r).ok());
  }
  return search_index(fresh.conn);
}

// Fills a separate database with generated calls and dumps its tables into a bundle. The database
// is gone on return, and the bundle keeps the rows.
Bundle seeded_bundle(std::uint64_t calls, std::uint64_t seed) {
  Db source;
  db::CallSeedOptions options;
  options.calls = calls;
  options.seed = seed;
  EXPECT_TRUE(db::calls_seed(source.conn, options).ok());
  Bundle b;
  b.with_calls = true;
  for (auto t : transfer::BUNDLE_TABLES) b.tables[std::string(t)] = transfer::table_dump_rows(source.conn, t).value();
  for (auto t : transfer::BUNDLE_CALL_TABLES) {
    b.tables[std::string(t)] = transfer::table_dump_rows(source.conn, t).value();
  }
  return b;
}

// Whether the import indexes the carried calls row by row or all at once
// after the load, the search index ends as the per-row triggers keep it, and
// the triggers are there afterwards as they were.
TEST(TableImport, CallSearchIndexAsTheTriggersKeepIt) {
  const Bundle bundle = seeded_bundle(40, 42);
  struct Case {
    const char* name;
    ImportOptions options;
    std::uint64_t local_calls;  // seeded here first; the first ids are the bundle's own
  };
  // With 40 carried calls, 25 local ones make the carried part the larger and 120 make it the
  // smaller, so a merge is tried on both sides of that balance. The last case starts from an empty
  // database.
  for (const Case& c : {Case{"replace over other calls", kReplace, 25}, Case{"merge into fewer turns", kMerge, 25},
                        Case{"merge into more turns", kMerge, 120}, Case{"replace into nothing", kReplace, 0}}) {
    SCOPED_TRACE(c.name);
    Db d;
    if (c.local_calls) {
      db::CallSeedOptions local;
      local.calls = c.local_calls;
      // Another seed than the bundle's 42, so calls that share an id with the bundle can differ in
      // their texts, and a merge must take the old texts out of the index.
      local.seed = 7;
      ASSERT_TRUE(db::calls_seed(d.conn, local).ok());
    }
    const std::string before = triggers(d.conn);
    // Makes sure the list really holds the search triggers. Two empty lists would be equal as well
    // and prove nothing.
    ASSERT_NE(before.find("call_search_turn_insert"), std::string::npos);
    auto st = d.import(bundle, c.options);
    ASSERT_TRUE(st.ok()) << st.error().message;
    EXPECT_EQ(triggers(d.conn), before);
    const std::string index = search_index(d.conn);
    EXPECT_FALSE(index.empty());
    // Compares with an index built from the rows that are in the database after the import, so
    // local calls kept by a merge are checked along with the carried ones.
    EXPECT_EQ(index, search_index_by_triggers(d.conn));
    // The triggers work again: a new turn is found.
    d.exec("INSERT INTO call_turns (call_key, idx, role, text, at_ms) SELECT key, 999, 'caller', 'Zebră albastră', 1 "
           "FROM calls ORDER BY id LIMIT 1");
    // The index stores the folded form, in lower case and without diacritics, so this is what the
    // new turn's text becomes. Its position, 999, is meant to lie clear of the generated turns.
    EXPECT_NE(search_index(d.conn).find("|zebra albastra|"), std::string::npos);
  }
}

TEST(TableImport, NumbersGiveWayAndOneConnectionPerCarrier) {
  Db d;
  // Each carrier has one connection here with a number tied to it, and n-local has none.
  d.exec("INSERT INTO sip_accounts (id, kind, label, created_at, updated_at) VALUES "
         "('tw-local', 'twilio', 'T', 1, 1), ('tx-local', 'telnyx', 'X', 1, 1);"
         "INSERT INTO numbers (id, sid, e164, provider, sip_account_id, created_at, updated_at) VALUES "
         "('n-local', 'PN1', '+1', 'twilio', NULL, 1, 1), ('n-tw', 'PN2', '+2', 'twilio', 'tw-local', 1, 1),"
         "('n-tx', 'PN3', '+3', 'telnyx', 'tx-local', 1, 1)");
  Bundle b;
  // Two connections for the same carrier, where one is allowed. The first, tw-a, is kept, tw-b is
  // dropped, and tw-a also displaces tw-local.
  b.tables["sip_accounts"] = {row(R"({"id":"tw-a","kind":"twilio","label":"A","created_at":1,"updated_at":1})"),
                              row(R"({"id":"tw-b","kind":"twilio","label":"B","created_at":1,"updated_at":1})")};
  // Same number as n-local but under a new id, so matching by id alone would leave the number in
  // the table twice.
  b.tables["numbers"] = {row(R"({"id":"n-new","sid":"PN1","e164":"+1","provider":"twilio","created_at":1,"updated_at":1})")};
  auto st = d.import(b, kMerge);
  ASSERT_TRUE(st.ok()) << st.error().message;
  // The local row n-local makes room for n-new, and the two numbers that the bundle does not
  // mention stay.
  EXPECT_EQ(d.ids("numbers"), "\"n-tw\" \"n-tx\" \"n-new\" ");
  // The number n-tw pointed to tw-local and is moved to tw-a, or it would refer to a deleted
  // connection. The other two keep what they had.
  EXPECT_EQ(d.ids("numbers", "sip_account_id"), "\"tw-a\" \"tx-local\" null ");
  // Telnyx was not in the bundle: in merge mode its connection stays.
  EXPECT_EQ(d.ids("sip_accounts"), "\"tx-local\" \"tw-a\" ");
}

TEST(TableImport, McpPrefixesWorkingFoldersAndLocalCommands) {
  Db d;
  // A folder that really exists, because the import checks a server's working folder on this
  // computer.
  testing::TempFolder here("mcp-cwd");
  d.exec("INSERT INTO mcp_servers (id, prefix, config, created_at, updated_at) VALUES "
         "('m-p', 'p', '{}', 1, 1), ('m-p2', 'p2', '{}', 1, 1), ('same', 'q', '{}', 1, 1)");
  // The two spaces after the comma are deliberate: parsing and writing the config again would lose
  // them, so they show whether it was left untouched.
  const std::string kept = R"({"name":"Keep",  "cwd":")" + here.path.string() + R"("})";
  Bundle b;
  b.tables["mcp_servers"] = {
      row(R"({"id":"new","prefix":"p","config":"{\"name\":\"N\",\"cwd\":\"/no/such/folder\"}","created_at":1,"updated_at":1})"),
      row(R"({"id":"same","prefix":"q","config":"{\"name\":\"S\"}","created_at":1,"updated_at":1})"),
      row(json::dump(json::Value{{"id", "keep"}, {"prefix", "k"}, {"config", kept}, {"created_at", 1}, {"updated_at", 1}})),
      row(R"({"id":"cmd","prefix":"c","config":"{\"name\":\"C\",\"transport\":\"stdio\",\"command\":\"npx\",\"enabled\":true}","created_at":1,"updated_at":1})")};
  std::vector<std::string> unconfirmed;
  auto st = d.import(b, kMerge, {}, &unconfirmed);
  ASSERT_TRUE(st.ok()) << st.error().message;
  auto rows = transfer::table_dump_rows(d.conn, "mcp_servers").value();
  std::map<std::string, BundleRow> by_id;
  // Looked up by id, since the order of the rows is not what this test is about.
  for (auto& r : rows) by_id[r["id"]] = r;
  // Both p and p2 are taken by other local servers, so the new one gets the next free name, p3.
  EXPECT_EQ(by_id["new"]["prefix"], "p3");
  // The working folder does not exist here and becomes null. Changing it means writing the config
  // anew, which also puts its keys in alphabetical order.
  EXPECT_EQ(by_id["new"]["config"], R"({"cwd":null,"name":"N"})");
  // The prefix q is held by the row with the same id, which is being overwritten, so it is not a
  // clash and gets no number.
  EXPECT_EQ(by_id["same"]["prefix"], "q");
  EXPECT_EQ(by_id["same"]["config"], R"({"name":"S"})");
  EXPECT_EQ(by_id["keep"]["config"], kept);  // byte for byte
  // A server that starts a local command arrives switched off although the bundle has it enabled,
  // so the import alone does not run a command from another computer.
  EXPECT_EQ(by_id["cmd"]["config"], R"({"command":"npx","enabled":false,"name":"C","transport":"stdio"})");
  // Just the server that was switched off is reported. The others have no command to confirm.
  EXPECT_EQ(unconfirmed, std::vector<std::string>{"cmd"});
}

TEST(TableImport, AfterCallWorkLeftHalfDone) {
  Db d;
  // The import writes its note into the error column in the language set at that moment, and the
  // text expected below is English.
  ui_language_set(UiLanguage::En);
  Bundle b;
  b.with_calls = true;
  b.tables["calls"] = {row(R"({"id":"c1","source":"sip","status":"resolved","started_at":1})")};
  std::vector<BundleRow> runs, steps;
  int run = 0;
  // Runs are numbered from 0 in this order, so run 2 is the finished one, to which all the steps
  // below belong.
  for (const char* s : {"pending", "running", "done", "error", "interrupted", "skipped"}) {
    runs.push_back(row(json::dump(json::Value{{"call_id", "c1"}, {"run", run++}, {"status", s}, {"created_at", 1},
                                              {"updated_at", 1}})));
  }
  int idx = 0;
  for (const char* s : {"running", "succeeded", "failed", "refused", "unknown", "dry"}) {
    steps.push_back(row(json::dump(json::Value{{"call_id", "c1"}, {"run", 2}, {"idx", idx++}, {"tool", "t"},
                                               {"status", s}, {"started_at", 1}})));
  }
  b.tables["after_call_runs"] = runs;
  b.tables["after_call_steps"] = steps;
  auto st = d.import(b, kMerge);
  // Set back before the first ASSERT, which could otherwise leave the test with English still on
  // for the tests after it.
  ui_language_set(UiLanguage::Ro);
  ASSERT_TRUE(st.ok()) << st.error().message;
  // Pending and running both become interrupted, because nothing on this computer is going to
  // finish them. The four other states are kept.
  EXPECT_EQ(d.ids("after_call_runs", "status"),
            "\"interrupted\" \"interrupted\" \"done\" \"error\" \"interrupted\" \"skipped\" ");
  // Only the two runs that were changed get the note. The run that came as interrupted keeps its
  // null error.
  EXPECT_EQ(d.ids("after_call_runs", "error"),
            "\"Copied from another computer before it finished: run it again manually if needed.\" "
            "\"Copied from another computer before it finished: run it again manually if needed.\" null null null null ");
  // A step caught while running may or may not have taken effect, so it becomes unknown instead of
  // failed.
  EXPECT_EQ(d.ids("after_call_steps", "status"), "\"unknown\" \"succeeded\" \"failed\" \"refused\" \"unknown\" \"dry\" ");
}

TEST(TableImport, RunToolListsTakeTheNumbersOfThisDatabase) {
  Db d;
  // The numbers clash on purpose: list 2 here is "both", which the bundle has as 1, and the
  // bundle's own 2 is "new".
  d.exec("INSERT INTO after_call_tool_lists (id, tools) VALUES (1, '[\"here\"]'), (2, '[\"both\"]')");
  Bundle b;
  b.with_calls = true;
  b.tables["calls"] = {row(R"({"id":"c1","source":"sip","status":"resolved","started_at":1})")};
  b.tables["after_call_tool_lists"] = {row(R"({"id":1,"tools":"[\"both\"]"})"), row(R"({"id":2,"tools":"[\"new\"]"})")};
  std::vector<BundleRow> runs;
  int run = 0;
  // The last two runs have no usable list: one names none, and 7 is not in the bundle. The values
  // are pasted in without quotes, so null is a real JSON null.
  for (const char* list : {"1", "2", "null", "7"}) {
    runs.push_back(row(std::string(R"({"call_id":"c1","status":"done","created_at":1,"updated_at":1,"run":)") +
                       std::to_string(++run) + R"(,"tool_list_id":)" + list + "}"));
  }
  b.tables["after_call_runs"] = runs;
  auto st = d.import(b, kMerge);
  ASSERT_TRUE(st.ok()) << st.error().message;
  // Lists are matched by their content: "both" is already here and is not stored again, and "new"
  // is added under a number that is free.
  EXPECT_EQ(d.ids("after_call_tool_lists", "tools"), R"("[\"here\"]" "[\"both\"]" "[\"new\"]" )");
  // The LEFT JOIN keeps runs without a list and shows them as a dash. The inner query puts the
  // runs in order before their texts are joined.
  auto named = d.conn.query_row(
      "SELECT group_concat(COALESCE(l.tools, '-'), ' ') FROM (SELECT * FROM after_call_runs ORDER BY run) r "
      "LEFT JOIN after_call_tool_lists l ON l.id = r.tool_list_id",
      [](const db::Row& r) { return r.text(0); });
  ASSERT_TRUE(named.ok());
  // The first run went from 1 to the local 2 and the second from 2 to the added list. With the
  // numbers taken over as they were, they would read "here" and "both".
  EXPECT_EQ(*named, R"(["both"] ["new"] - -)");
}

// This computer's language, theme, tray and notification choices stay in an
// import that adds and updates; a replacing one takes the file's.
TEST(TableImport, SettingsMachineKeysPreferencesAutoAnswerAndDocModels) {
  for (const auto& mode : {kMerge, kReplace}) {
    const bool merge = mode.mode == ImportMode::merge;
    SCOPED_TRACE(merge ? "merge" : "replace");
    Db d;
    // OR REPLACE lets the seed overwrite a key that the database already holds.
    d.exec(R"(INSERT OR REPLACE INTO settings (key, value) VALUES ('autostart', 'true'), ('audio_input_device', '"mic"'),
              ('twilio.api_base', '"http://127.0.0.1:9"'), ('theme', '"dark"'), ('language', '"es"'),
              ('notify_new_call', 'true'), ('monitor_auto_listen', 'true'), ('auto_answer', 'true'),
              ('retention_days', '30'), ('knowledge.doc_models', '{"a":1,"b":2}'))");
    Bundle b;
    // Some keys are on one side only: keep_in_tray comes from the bundle alone, while
    // twilio.api_base, monitor_auto_listen and auto_answer exist just here.
    b.settings = {{"autostart", "false"},         {"audio_input_device", "\"other\""}, {"language", "\"en\""},
                  {"theme", "\"light\""},         {"notify_new_call", "false"},        {"keep_in_tray", "false"},
                  {"retention_days", "90"},        {"knowledge.doc_models", R"({"b":3,"c":4})"}};
    // A copy, because take_calls is switched on further down and the shared constants must not
    // change.
    ImportOptions o = mode;
    ASSERT_TRUE(d.import(b, o).ok());
    // Settings tied to this machine stay in both modes, whether the bundle has another value for
    // them, as for the first two, or none, as for the third.
    EXPECT_EQ(d.setting("autostart"), "true");
    EXPECT_EQ(d.setting("audio_input_device"), "\"mic\"");
    EXPECT_EQ(d.setting("twilio.api_base"), "\"http://127.0.0.1:9\"");
    EXPECT_EQ(d.setting("language"), merge ? "\"es\"" : "\"en\"");
    EXPECT_EQ(d.setting("theme"), merge ? "\"dark\"" : "\"light\"");
    EXPECT_EQ(d.setting("notify_new_call"), merge ? "true" : "false");
    // A preference that is not set here stays unset in a merge: the file's value is not used to
    // fill the gap.
    EXPECT_EQ(d.setting("keep_in_tray"), merge ? "-" : "false");
    // The file has no value for this one, so a replace removes the local choice instead of keeping
    // it.
    EXPECT_EQ(d.setting("monitor_auto_listen"), merge ? "true" : "-");
    // What the installation does travels in both modes.
    EXPECT_EQ(d.setting("retention_days"), "90");
    // It was on here and the bundle does not mention it, yet an import without take_calls turns it
    // off in both modes.
    EXPECT_EQ(d.setting("auto_answer"), "false");
    // A merge works per document: a stays 1, b goes from 2 to the file's 3, and c is added. A
    // replace takes the file's map whole.
    EXPECT_EQ(d.setting("knowledge.doc_models"), mode.mode == ImportMode::merge ? R"({"a":1,"b":3,"c":4})" : R"({"b":3,"c":4})");
    o.take_calls = true;
    ASSERT_TRUE(d.import(b, o).ok());
    // The second import starts from the value the first one turned off, so the true comes from
    // take_calls and is not left over from the seed.
    EXPECT_EQ(d.setting("auto_answer"), "true");
  }
}

TEST(TableImport, FailuresLeaveNothing) {
  Db d;
  ui_language_set(UiLanguage::En);
  d.exec(std::string(kAgents) + "('a1', 'Local', '{}', '{}', '{}', 1, 1)");
  const std::string before = d.dump_all();
  Bundle b;
  b.tables["agents"] = {row(R"({"id":"a2","name":"New","stt":"{}","llm":"{}","tts":"{}","created_at":1,"updated_at":1})")};
  // The agent beside it is valid, so the import has good rows to take back when this folder link
  // fails.
  b.tables["documents"] = {row(R"({"id":"d1","name":"D","kind":"txt","source":"s","folder_id":"nowhere","created_at":1,"updated_at":1})")};
  // Run as a replace so that the rollback also has to bring back the local agent, which the bundle
  // lacks.
  auto missing = d.import(b, kReplace);
  ASSERT_FALSE(missing.ok());
  // The message names the table whose rows were being written, followed by SQLite's own text.
  EXPECT_EQ(missing.error().to_json(),
            R"({"code":"db","message":"Importing into “documents” failed: FOREIGN KEY constraint failed"})");
  EXPECT_EQ(d.dump_all(), before);

  // A link already broken here fails the final check.
  d.exec("PRAGMA foreign_keys = OFF; INSERT INTO knowledge_folders (id, parent_id, name, created_at, updated_at) "
         "VALUES ('f', 'ghost', 'F', 1, 1); PRAGMA foreign_keys = ON");
  // What remains in the bundle is valid, so the failure that follows comes from the link already
  // broken in this database.
  b.tables.erase("documents");
  // Taken anew because the folder with the unknown parent was added since the first dump.
  const std::string broken = d.dump_all();
  // A merge keeps local folders, so the broken one is still there when the links are checked. A
  // replace would delete it, since the bundle does not carry it.
  auto links = d.import(b, kMerge);
  ui_language_set(UiLanguage::Ro);
  ASSERT_FALSE(links.ok());
  EXPECT_EQ(links.error().code, "db");
  EXPECT_EQ(links.error().message, "The data in the file has 1 invalid links; nothing was imported.");
  EXPECT_EQ(d.dump_all(), broken);
}

TEST(TableImport, IdListJson) {
  // No ids still give a valid JSON array, so the text can be parsed without a special case.
  EXPECT_EQ(transfer::id_list_json({}), "[]");
  // A quote inside an id has to be escaped, or the id would end early and the list would no longer
  // parse.
  EXPECT_EQ(transfer::id_list_json({"a", "b\"c"}), R"(["a","b\"c"])");
}

}  // namespace
}  // namespace corvane::import_test
