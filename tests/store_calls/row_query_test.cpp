// The row-query runners: strict placeholder counts, the no-row error, the
// first row only, and the error detail suffix of failure messages.
#include "db/error_detail.hpp"
#include "fixture.hpp"
#include "i18n/language.hpp"

namespace corvane::db::testing {
namespace {

class RowQueryTest : public StoreTest {};

Result<std::int64_t> first_int(const Row& r) { return r.integer(0); }

TEST_F(RowQueryTest, ParameterCountMustMatchPlaceholders) {
  struct Case {
    const char* sql;
    SqlParams params;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT 1", {std::int64_t{5}}, "1 given, 0 expected"},
      {"SELECT ?1", {}, "0 given, 1 expected"},
      {"SELECT ?1 + ?2 + ?3", {std::int64_t{1}, std::int64_t{2}}, "2 given, 3 expected"},
      {"SELECT ?1 + ?2", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}, "3 given, 2 expected"},
  };
  for (const auto& c : cases) {
    auto r = query_one(conn(), c.sql, c.params, first_int);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error().code, "db");
    EXPECT_NE(r.error().message.find(c.expected), std::string::npos) << r.error().message;
  }
  // One text given to a statement with two placeholders: (1, 2).
  auto st = conn().prepare("SELECT ?1 || ?2");
  ASSERT_TRUE(st);
  auto r = sql_query_row(*st, std::string_view("x"), first_int);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("1 given, 2 expected"), std::string::npos);
}

TEST_F(RowQueryTest, NoRowFirstRowAndNullSums) {
  exec("CREATE TABLE t (v INTEGER, s TEXT)");
  auto none = query_one(conn(), "SELECT v FROM t", SqlParams{}, first_int);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "not_found");
  exec("INSERT INTO t VALUES (3, ''), (4, NULL)");
  auto first = query_one(conn(), "SELECT v FROM t ORDER BY v DESC", SqlParams{}, first_int);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 4);
  auto sum = query_one(conn(), "SELECT SUM(v) FROM t WHERE v > 10", SqlParams{},
                       [](const Row& r) { return r.opt_real(0); });
  ASSERT_TRUE(sum);
  EXPECT_FALSE(sum->has_value());
  // An empty text matches only empty texts, never NULL.
  auto n = query_count(conn(), "SELECT COUNT(*) FROM t WHERE s = ?1", {std::string()});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  // A negative integer read as a count is out of range.
  auto neg = query_count(conn(), "SELECT -1", {});
  EXPECT_FALSE(neg);
}

TEST(ErrorDetailSuffix, LanguagesAndEmptyDetail) {
  EXPECT_FALSE(error_detail_suffix(std::nullopt));
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(error_detail_suffix(std::string()), " Details: ");
  EXPECT_EQ(error_detail_suffix(std::string(" 42 ")), " Details:  42 ");
  ui_language_set(UiLanguage::Es);
  EXPECT_EQ(error_detail_suffix(std::string("x")), " Detalles: x");
  ui_language_set(std::uint8_t{7});  // outside the four: Romanian
  EXPECT_EQ(error_detail_suffix(std::string("x")), " Detaliu: x");
  ui_language_set(UiLanguage::Ro);
}

}  // namespace
}  // namespace corvane::db::testing
