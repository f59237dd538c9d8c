// One bundle row into a live table: the live columns only, the per-table
// conflict keys, updates that keep what the row doesn't carry, and the
// table-named error.
#include <gtest/gtest.h>

#include "db/migrations.hpp"
#include "db/open.hpp"
#include "i18n/language.hpp"
#include "json/value.hpp"
#include "transfer/bundle/dump.hpp"
#include "transfer/bundle/upsert.hpp"

namespace corvane::import_test {
namespace {

using transfer::BundleRow;

BundleRow row(std::string_view text) { return json::parse(text).value(); }

struct Db {
  db::Connection conn = db::db_open_memory(db::kSchemaVersion).value();
  Db() { EXPECT_TRUE(conn.execute_batch("PRAGMA foreign_keys = ON").ok()); }
  Status put(std::string_view table, std::string_view text) {
    auto cols = transfer::table_column_names(conn, table);
    EXPECT_TRUE(cols);
    return transfer::bundle_row_upsert(conn, table, *cols, row(text));
  }
  std::string dump(std::string_view table) {
    std::string out;
    const auto rows = transfer::table_dump_rows(conn, table).value();
    for (const auto& r : rows) out += json::dump(r) + "\n";
    return out;
  }
};

TEST(BundleUpsert, ColumnsFromTheLiveSchemaOnly) {
  Db d;
  // No live column named: nothing written, no failure.
  EXPECT_TRUE(d.put("agents", R"({"nothing":1,"here":2})").ok());
  EXPECT_EQ(d.dump("agents"), "");
  ASSERT_TRUE(d.put("agents", R"({"id":"a1","name":"Ana","stt":"{}","llm":"{}","tts":"{}","created_at":1,)"
                              R"("updated_at":1,"from_the_future":"x","prompt":"local"})")
                  .ok());
  // An update changes the carried columns and keeps the rest (SQLite checks
  // NOT NULL before the conflict, so a row carries at least those).
  auto updated = d.put("agents", R"({"id":"a1","name":"Ana B","stt":"{}","llm":"{}","tts":"{}","created_at":1,)"
                                 R"("updated_at":9})");
  ASSERT_TRUE(updated.ok()) << updated.error().message;
  auto rows = transfer::table_dump_rows(d.conn, "agents").value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "Ana B");
  EXPECT_EQ(rows[0]["prompt"], "local");
  EXPECT_EQ(rows[0]["updated_at"], 9);
  EXPECT_FALSE(rows[0].contains("from_the_future"));

  // Only key columns: DO NOTHING keeps the row, a new id still goes in.
  ASSERT_TRUE(d.conn.execute_batch("CREATE TABLE plain (id TEXT PRIMARY KEY, v TEXT); INSERT INTO plain VALUES ('x', 'keep')").ok());
  EXPECT_TRUE(d.put("plain", R"({"id":"x"})").ok());
  EXPECT_TRUE(d.put("plain", R"({"id":"y"})").ok());
  EXPECT_EQ(d.dump("plain"), "{\"id\":\"x\",\"v\":\"keep\"}\n{\"id\":\"y\",\"v\":null}\n");
}

TEST(BundleUpsert, ConflictKeysPerTable) {
  Db d;
  ASSERT_TRUE(d.put("documents", R"({"id":"d1","name":"D","kind":"txt","source":"s","created_at":1,"updated_at":1})").ok());
  ASSERT_TRUE(d.put("chunks", R"({"doc_id":"d1","idx":0,"text":"one","embedding":{"$blob":"AAAA"}})").ok());
  ASSERT_TRUE(d.put("chunks", R"({"doc_id":"d1","idx":0,"text":"two","embedding":{"$blob":"AAAA"}})").ok());
  ASSERT_TRUE(d.put("chunks", R"({"doc_id":"d1","idx":1,"text":"three","embedding":{"$blob":"AAAA"}})").ok());
  auto chunks = transfer::table_dump_rows(d.conn, "chunks").value();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]["text"], "two");

  ASSERT_TRUE(d.put("calls", R"({"id":"c1","source":"sip","status":"resolved","started_at":1})").ok());
  for (const char* t : {R"({"call_id":"c1","idx":0,"role":"caller","text":"a","at_ms":1})",
                        R"({"call_id":"c1","idx":0,"role":"caller","text":"b","at_ms":1})"}) {
    auto st = d.put("call_turns", t);
    ASSERT_TRUE(st.ok()) << st.error().message;
  }
  // A turn travels naming its call by id; the table holds the call's key.
  ASSERT_TRUE(d.put("calls", R"({"id":"c0","source":"sip","status":"resolved","started_at":0})").ok());
  ASSERT_TRUE(d.put("call_turns", R"({"call_id":"c0","idx":0,"role":"agent","text":"z","at_ms":0})").ok());
  EXPECT_FALSE(d.put("call_turns", R"({"call_id":"none","idx":0,"role":"agent","text":"z","at_ms":0})").ok());
  auto turns = transfer::table_dump_rows(d.conn, "call_turns").value();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0]["text"], "b");
  EXPECT_EQ(turns[0]["call_id"], "c1");
  EXPECT_EQ(turns[1]["call_id"], "c0");
  EXPECT_FALSE(turns[0].contains("call_key"));
  EXPECT_EQ(d.conn.query_int("SELECT count(*) FROM call_turns t JOIN calls c ON c.key = t.call_key WHERE (c.id = 'c1' "
                             "AND t.text = 'b') OR (c.id = 'c0' AND t.text = 'z')")
                .value(),
            2);
  EXPECT_EQ(transfer::bundle_conflict_key("after_call_steps"),
            (std::vector<std::string_view>{"call_id", "run", "idx"}));
  EXPECT_EQ(transfer::bundle_conflict_key("after_call_runs"), (std::vector<std::string_view>{"call_id", "run"}));
}

TEST(BundleUpsert, FailuresNameTheTable) {
  Db d;
  ui_language_set(UiLanguage::En);
  auto orphan = d.put("chunks", R"({"doc_id":"none","idx":0,"text":"x","embedding":{"$blob":"AAAA"}})");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().to_json(),
            R"({"code":"db","message":"Importing into “chunks” failed: FOREIGN KEY constraint failed"})");
  ui_language_set(UiLanguage::Ro);
  auto ro = d.put("chunks", R"({"doc_id":"none","idx":0,"text":"x","embedding":{"$blob":"AAAA"}})");
  EXPECT_EQ(ro.error().message, "Importul în „chunks” a eșuat: FOREIGN KEY constraint failed");
  // A value that can't become an SQL value keeps its own error, and nothing runs.
  auto blob = d.put("documents", R"({"id":"d9","name":{"$blob":"!!"}})");
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error().message.find("Importul"), std::string::npos) << blob.error().message;
  EXPECT_EQ(d.dump("documents"), "");
}

}  // namespace
}  // namespace corvane::import_test
