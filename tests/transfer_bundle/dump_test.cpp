// Tables as bundle rows: value forms, chunk rows without ids, folders
// parents first, and a table the database lacks.
#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "transfer/bundle/dump.hpp"

namespace corvane::transfer {
namespace {

// Runs table_dump_rows over small in-memory databases and compares the result as one JSON text.
// Each test takes a new connection from memory_db, fills it with SQL and hands it to dump_text,
// which joins the rows in the order they came. Because whole strings are compared, a change in row
// order, key order or number form fails a test just as a wrong value does.
db::Connection memory_db() {
  auto c = db::Connection::open(":memory:");
  EXPECT_TRUE(c);
  return std::move(c).value();
}

// A failed dump returns its error record as JSON, so the cause shows up in the failed comparison.
std::string dump_text(db::Connection& c, std::string_view table) {
  auto rows = table_dump_rows(c, table);
  if (!rows) return rows.error().to_json();
  json::Value arr = json::Value::array();
  for (auto& r : *rows) arr.push_back(r);
  return json::dump(arr);
}

TEST(TableDump, ValueFormsAndColumnOrder) {
  auto c = memory_db();
  // Column z has no declared type, so SQLite keeps 2.0 a real and 'q' a text. 9e999 is beyond the
  // range of a double and is stored as infinity.
  ASSERT_TRUE(c.execute_batch(
      "CREATE TABLE t (name TEXT, id TEXT, n INTEGER, r REAL, b BLOB, z);"
      "INSERT INTO t VALUES ('x', 'a', 7, 1.5, x'0001', NULL);"
      "INSERT INTO t VALUES (CAST(x'ff41' AS TEXT), 'b', -1, 9e999, x'', 2.0);"
      "INSERT INTO t VALUES ('y', 'c', 0, -9e999, NULL, 'q');"));
  // Keys are sorted by name, not in column order. Bytes 00 01 become AAE=, the byte ff becomes the
  // replacement character, and both infinities become null, since JSON has no form for them.
  EXPECT_EQ(dump_text(c, "t"),
            R"([{"b":{"$blob":"AAE="},"id":"a","n":7,"name":"x","r":1.5,"z":null},)"
            R"({"b":{"$blob":""},"id":"b","n":-1,"name":"�A","r":null,"z":2.0},)"
            R"({"b":null,"id":"c","n":0,"name":"y","r":null,"z":"q"}])");
  EXPECT_EQ(dump_text(c, "absent"), "[]");
}

TEST(TableDump, ChunkRowsTravelWithoutIds) {
  auto c = memory_db();
  // Both tables have the same kind of integer key, so only the table's name can explain why one
  // loses its id.
  ASSERT_TRUE(c.execute_batch(
      "CREATE TABLE chunks (id INTEGER PRIMARY KEY, doc_id TEXT, text TEXT);"
      "INSERT INTO chunks VALUES (5, 'd', 'hello');"
      "CREATE TABLE other (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO other VALUES (5, 'w');"));
  EXPECT_EQ(dump_text(c, "chunks"), R"([{"doc_id":"d","text":"hello"}])");
  EXPECT_EQ(dump_text(c, "other"), R"([{"id":5,"v":"w"}])");
}

TEST(TableDump, FoldersParentsFirstAndCyclesLast) {
  auto c = memory_db();
  ASSERT_TRUE(c.execute_batch(
      "CREATE TABLE knowledge_folders (id TEXT, parent_id TEXT);"
      "INSERT INTO knowledge_folders VALUES ('grandchild', 'child');"
      "INSERT INTO knowledge_folders VALUES ('x', 'y');"
      "INSERT INTO knowledge_folders VALUES ('child', 'root');"
      "INSERT INTO knowledge_folders VALUES ('y', 'x');"
      "INSERT INTO knowledge_folders VALUES ('orphan', 'gone');"
      "INSERT INTO knowledge_folders VALUES ('root', NULL);"));
  // The parent of orphan is not in the table, so it counts as a top folder and stays ahead of
  // root, as inserted. x and y wait for each other and therefore come last.
  EXPECT_EQ(dump_text(c, "knowledge_folders"),
            R"([{"id":"orphan","parent_id":"gone"},{"id":"root","parent_id":null},)"
            R"({"id":"child","parent_id":"root"},{"id":"grandchild","parent_id":"child"},)"
            R"({"id":"x","parent_id":"y"},{"id":"y","parent_id":"x"}])");
}

TEST(TableDump, TableWithoutRowidInKeyOrder) {
  auto c = memory_db();
  // Such a table has no rowid to sort by; the expected order follows (call_id, idx), not the order
  // of insertion.
  ASSERT_TRUE(c.execute_batch(
      "CREATE TABLE call_turns (call_id TEXT, idx INTEGER, text TEXT, PRIMARY KEY (call_id, idx)) WITHOUT ROWID;"
      "INSERT INTO call_turns VALUES ('b', 0, 'x'), ('a', 1, 'y'), ('a', 0, 'z');"));
  EXPECT_EQ(dump_text(c, "call_turns"),
            R"([{"call_id":"a","idx":0,"text":"z"},{"call_id":"a","idx":1,"text":"y"},{"call_id":"b","idx":0,"text":"x"}])");
}

TEST(TableDump, QuotedNames) {
  auto c = memory_db();
  // A doubled quote inside a quoted SQL name stands for one quote, so the names are we"ird and
  // co"l.
  ASSERT_TRUE(c.execute_batch(R"(CREATE TABLE "we""ird" ("co""l" TEXT); INSERT INTO "we""ird" VALUES ('v');)"));
  EXPECT_EQ(dump_text(c, "we\"ird"), R"([{"co\"l":"v"}])");
}

}  // namespace
}  // namespace corvane::transfer
