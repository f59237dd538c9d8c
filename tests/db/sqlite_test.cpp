// The SQLite layer: the statement cache, one statement per prepare, bound
// values of every kind, and batch errors.
#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "i18n/language.hpp"

namespace corvane::db {
namespace {

using testing::scalar;

TEST(SqliteLayer, StatementCacheReusesIdleStatementsOnly) {
  auto conn = testing::open_plain(":memory:");
  sqlite3_stmt* first = nullptr;
  {
    auto a = conn.prepare("SELECT 1");
    ASSERT_TRUE(a.ok());
    // Kept just to compare identities: two handles with the same pointer would share one cursor
    // and one set of bindings.
    first = a->raw();
    ASSERT_TRUE(*a->step());  // left mid-way: handing it back resets it
    // A statement in use is never handed out twice.
    auto b = conn.prepare("SELECT 1");
    ASSERT_TRUE(b.ok());
    EXPECT_NE(b->raw(), first);
  }
  auto again = conn.prepare("SELECT 1");
  ASSERT_TRUE(again.ok());
  // Whichever idle statement comes back must start from the beginning. One still standing on its
  // single row would report the end here.
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(*again->row().integer(0), 1);
  // Bindings do not leak from one use to the next.
  {
    auto st = conn.prepare("SELECT ?1");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->bind(1, "x").ok());
  }
  auto st = conn.prepare("SELECT ?1");
  ASSERT_TRUE(st.ok());
  // Nothing is bound this time, and SQLite reads an unbound parameter as NULL; a leftover "x"
  // would show up as text.
  ASSERT_TRUE(*st->step());
  EXPECT_TRUE(st->row().is_null(0));
}

TEST(SqliteLayer, OneStatementPerPrepare) {
  LanguageOverride en(1);
  auto conn = testing::open_plain(":memory:");
  // Semicolons, blanks and comments after the statement do not count as a second one.
  EXPECT_TRUE(conn.prepare("SELECT 1; -- done\n /* really */ ;").ok());
  // The refusal names the second statement and not the missing table x, so the tail is turned down
  // before its DROP could matter.
  auto two = conn.prepare("SELECT 1; DROP TABLE x");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message, "Database error: Multiple statements provided");
  auto bad = conn.prepare("SELEC 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "Database error: near \"SELEC\": syntax error");
}

TEST(SqliteLayer, BindsEveryKind) {
  auto conn = testing::open_plain(":memory:");
  // Columns without a type have no affinity, so typeof reports the kind that was bound,
  // unconverted.
  testing::exec(conn, "CREATE TABLE t (a, b, c, d, e, f)");
  std::optional<std::string> none;
  std::optional<std::int64_t> seven = 7;
  // 1 << 40 is 1099511627776, too large for 32 bits. The string has an explicit length of 4 (two
  // bytes for ț, a NUL, an x), because a plain C string would end at the NUL. nullptr and an empty
  // optional both become NULL.
  auto n = conn.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)", std::int64_t{1} << 40, 2.5,
                        std::string("ț\0x", 4), nullptr, none, seven);
  ASSERT_TRUE(n.ok()) << n.error().text();
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(scalar(conn, "SELECT typeof(a) || typeof(b) || typeof(c) || typeof(d) || typeof(e) || typeof(f) FROM t"),
            "integerrealtextnullnullinteger");
  // length() of a text stops at the first NUL, so the cast to BLOB is needed to count all 4 bytes.
  EXPECT_EQ(scalar(conn, "SELECT a || '|' || b || '|' || length(CAST(c AS BLOB)) || '|' || f FROM t"),
            "1099511627776|2.5|4|7");
  auto st = conn.prepare("SELECT ?1");
  ASSERT_TRUE(st.ok());
  const std::uint8_t raw[] = {0, 1, 2};
  ASSERT_TRUE(st->bind_blob(1, raw, 3).ok());
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->row().bytes(0)->size(), 3u);
  EXPECT_FALSE(st->bind(5, 1).ok());  // no such parameter
}

TEST(SqliteLayer, BatchStopsAtTheFirstError) {
  LanguageOverride en(1);
  auto conn = testing::open_plain(":memory:");
  auto st = conn.execute_batch("CREATE TABLE a (x); INSERT INTO a VALUES (1); INSERT INTO b VALUES (2); "
                               "INSERT INTO a VALUES (3);");
  ASSERT_FALSE(st.ok());
  // A batch is not a transaction of its own: row 1 stays, the insert into b fails, and row 3 is
  // not reached.
  EXPECT_EQ(st.error(), app_error_db("no such table: b"));
  EXPECT_EQ(scalar(conn, "SELECT group_concat(x) FROM a"), "1");
  auto none = conn.query_int("SELECT x FROM a WHERE x = 99");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), app_error_db_no_rows());
}

TEST(SqliteLayer, OpenFailures) {
  // The explicit length keeps the NUL inside the path. Cut off there, the path would be "a" and a
  // file of that name would be opened.
  auto bad = Connection::open(std::string("a\0b", 3));
  EXPECT_FALSE(bad.ok());
  auto missing_dir = Connection::open("/nonexistent-dir/x.sqlite");
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().code, "db");
}

}  // namespace
}  // namespace corvane::db
