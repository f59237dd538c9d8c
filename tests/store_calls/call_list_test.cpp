// The call list: where clauses of filters and selections, pages and totals,
// the folded text search, the export, caller information and the deletion
// preview counts.
#include "db/call_odd_ids.hpp"
#include "db/call_read_lock.hpp"
#include "db/call_search_trigrams.hpp"
#include "db/call_where.hpp"
#include "db/calls_list.hpp"
#include "fixture.hpp"
#include "i18n/language.hpp"

namespace corvane::db::testing {
namespace {

// Checks how a filter or a selection of calls becomes SQL, then what the lists, the export, the
// caller details and the deletion preview return for a small set of stored calls. The first tests
// compare exact SQL text and parameters without a database, using helpers that build the expected
// text of the name search. The fixture's tests store five calls and three turns, run the listing
// functions on them and compare ids, order and totals. The last test changes the interface
// language, which is shared state, and leaves it on Romanian.
std::vector<std::string> ids_of(const std::vector<CallRecord>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.id);
  return out;
}

// The calls of a caller whose name, in a call's extracted fields, is one of
// the index's names that `names` selects.
std::string by_caller_name(const std::string& names) {
  // Goes from a name to the calls that hold it, from those to their caller keys and back to the
  // calls with these keys, so a caller's call without the name is found too. Of the three closing
  // brackets at the end, the first closes the list of names, the second the list of caller keys
  // and the last the `c.key IN (` that the expected text opens. This part must therefore come
  // last.
  return " UNION ALL SELECT k.key FROM calls k WHERE k.caller_key IN (SELECT m.caller_key FROM call_search_refs r "
         "CROSS JOIN calls m ON m.key = r.call_key WHERE r.text_id IN (" +
         names + ") AND m.caller_key IS NOT NULL))";
}
// The texts and names that hold the trigrams of expression ?k and match ?1,
// read once for both.
std::string narrowed_texts_and_names(int k) {
  // MATERIALIZED makes SQLite compute `m` once and keep its rows, so the trigram lookup is not
  // repeated when the texts (kind 0) and the names (kind 2) are read from it. The trigrams narrow
  // the candidates and call_search_like decides. `k` is the number of the parameter that holds the
  // trigram expression.
  return "WITH m AS MATERIALIZED (SELECT x.id, x.kind FROM call_search_trigrams g CROSS JOIN call_search_texts x ON "
         "x.id = g.rowid WHERE g.call_search_trigrams MATCH ?" +
         std::to_string(k) + " AND x.kind IN (0, 2) AND call_search_like(x.folded, ?1)) ";
}
// Reads from `m`, so it is valid only in a statement that starts with the WITH clause above.
const std::string kNarrowedNames = "SELECT m.id FROM m WHERE m.kind = 2";
// Used when the query gives no trigram expression and so there is no `m`: the names of the whole
// index go through the matcher.
const std::string kEveryName = "SELECT x.id FROM call_search_texts x WHERE x.kind = 2 AND call_search_like(x.folded, ?1)";

TEST(CallFilterWhere, ConditionsInOrderWithNumberedParameters) {
  // No condition gives an empty string, not a bare WHERE, which would be a syntax error in the
  // query it is added to.
  EXPECT_EQ(call_filter_where({}).sql, "");
  CallFilter blank;
  // Blanks count as no query; taken literally they would search for a space.
  blank.query = "  \t ";
  EXPECT_TRUE(call_filter_where(blank).params.empty());

  CallFilter f;
  f.agent_id = "a1";
  // Resolved brings a second condition, a null outcome, that binds nothing. The sources kept by
  // the test exclusion are literals too, so three filters give two parameters.
  f.status = CallStatus::resolved;
  f.tests = TestsFilter::exclude;
  auto w = call_filter_where(f);
  EXPECT_EQ(w.sql,
            "WHERE c.agent_id = ?1 AND c.status = ?2 AND c.outcome IS NULL AND c.source IN ('twilio', 'sip')");
  EXPECT_EQ(w.params, (SqlParams{std::string("a1"), std::string("resolved")}));

  CallFilter err;
  // Unlike resolved, the error status asks nothing of the outcome, and `finished` adds a literal
  // condition without a parameter.
  err.status = CallStatus::error;
  err.finished = true;
  EXPECT_EQ(call_filter_where(err).sql, "WHERE c.status = ?1 AND c.status != 'live'");

  CallFilter q;
  q.query = "Ana 0722";
  auto qw = call_filter_where(q);
  // ?1 is the folded text and ?2 its digits, both as LIKE patterns; ?3 and ?4 are their trigrams.
  // "ana 0722" is cut into "ana" and " 07", and the two characters left over are covered by the
  // last trigram, "722". The digits "0722" give "072" and, overlapping it, "722".
  EXPECT_EQ(qw.params, (SqlParams{std::string("%ana 0722%"), std::string("%0722%"), std::string(R"("ana" AND " 07" AND "722")"),
                                  std::string(R"("072" AND "722")")}));
  // A space: only the ids with other characters than letters and digits;
  // the texts and the numbers narrowed by their trigrams.
  EXPECT_EQ(qw.sql,
            "WHERE c.key IN (" + narrowed_texts_and_names(3) +
                "SELECT i.key FROM call_odd_ids o CROSS JOIN calls i ON i.key = o.key WHERE "
                "ro_fold_like(i.id, ?1) UNION ALL SELECT r.call_key FROM call_search_refs r WHERE r.text_id IN (SELECT "
                "m.id FROM m WHERE m.kind = 0 UNION ALL SELECT x.id FROM call_search_trigrams g CROSS JOIN "
                "call_search_texts x ON x.id = g.rowid WHERE g.call_search_trigrams MATCH ?4 AND x.kind = 1 AND "
                "x.folded LIKE ?2)" + by_caller_name(kNarrowedNames));
  // With letters and digits alone the text could be part of an ordinary id, so the ids of the
  // whole calls table are matched instead of those listed in call_odd_ids.
  q.query = "Ştefan0722";
  EXPECT_EQ(call_filter_where(q).params[2], SqlValue(std::string(R"("ste" AND "fan" AND "072" AND "722")")));
  EXPECT_EQ(call_filter_where(q).sql,
            "WHERE c.key IN (" + narrowed_texts_and_names(3) +
                "SELECT i.key FROM calls i WHERE ro_fold_like(i.id, ?1) UNION ALL SELECT r.call_key FROM "
                "call_search_refs r WHERE r.text_id IN (SELECT m.id FROM m WHERE m.kind = 0 UNION ALL SELECT x.id "
                "FROM call_search_trigrams g CROSS JOIN call_search_texts x ON x.id = g.rowid WHERE "
                "g.call_search_trigrams MATCH ?4 AND x.kind = 1 AND x.folded LIKE ?2)" +
                by_caller_name(kNarrowedNames));
  // Too short for a trigram: every distinct text is matched.
  q.query = "Şa";
  // Two letters also hold no digits, so the branch for the numbers (kind 1) is gone, and with it
  // the WITH clause.
  EXPECT_EQ(call_filter_where(q).sql,
            "WHERE c.key IN (SELECT i.key FROM calls i WHERE ro_fold_like(i.id, ?1) UNION ALL SELECT r.call_key FROM "
            "call_search_refs r WHERE r.text_id IN (SELECT x.id FROM call_search_texts x WHERE x.kind = 0 AND "
            "call_search_like(x.folded, ?1))" + by_caller_name(kEveryName));
  // True means the text holds something other than letters and digits, so an id made of these
  // alone can't contain it. A letter with a diacritic, such as "ş", still counts as a letter.
  for (const auto& [text, beyond] : std::vector<std::pair<std::string, bool>>{
           {"AbC9", false}, {"Ştefan", false}, {"ş", false}, {"a b", true}, {"x-y", true}, {"50%", true}, {"é!", true}})
    EXPECT_EQ(call_search_beyond_plain_ids(text), beyond) << text;

  CallFilter pct;
  pct.query = "50%_off\\";
  auto pw = call_filter_where(pct);
  // Two digits: no number search.
  EXPECT_EQ(pw.params, (SqlParams{std::string("%50\\%\\_off\\\\%"), std::string(R"("50%" AND "_of" AND "ff\")")}));
}

// What a text holding the searched one must hold: trigrams side by side and
// the last one, each once, quoted for FTS5, at most a dozen and the last;
// none below three characters or for text that is not UTF-8.
TEST(CallSearchTrigrams, MatchHoldsTheTrigramsOfTheFoldedText) {
  // The invalid bytes are a literal of their own because "abc" right after \xfe would be read as
  // more hex digits. "ŞTEFAN" divides evenly and needs no extra last trigram, while "日本語の" shows
  // that characters are counted, not bytes. The long text has 45 characters, so 15 trigrams: the
  // first twelve end at "789", the next two are dropped and the last, "()/", is kept.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"ab", std::nullopt},
      {"Şa", std::nullopt},
      {"\xff\xfe" "abc", std::nullopt},
      {"abc", R"("abc")"},
      {"ABCD", R"("abc" AND "bcd")"},
      {"ŞTEFAN", R"("ste" AND "fan")"},
      {"Țară?", R"("tar" AND "ra?")"},
      {"aaaaaaa", R"("aaa")"},
      {"a\"bc\"", R"("a""b" AND "bc""")"},
      {"日本語の", R"("日本語" AND "本語の")"},
      {"abcdefghijklmnopqrstuvwxyz0123456789.,;:!?()/",
       R"("abc" AND "def" AND "ghi" AND "jkl" AND "mno" AND "pqr" AND "stu" AND "vwx" AND "yz0" AND "123" AND )"
       R"("456" AND "789" AND "()/")"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(call_search_trigrams_match(text), want) << text;
}

TEST(CallSelectionWhere, CallersShareOneParameter) {
  CallSelection sel;
  CallSelectionCallers c;
  // The ids travel as one JSON array, bound once as ?2 and read twice: for the calls themselves
  // and for the callers behind them. The brackets around the OR keep the agent condition in force
  // for both halves. A chosen call without a caller key is still matched by its id.
  c.call_ids = {"x1"};
  c.filter.agent_id = "a";
  sel.v = c;
  auto w = call_selection_where(sel);
  EXPECT_EQ(w.sql,
            "WHERE c.agent_id = ?1 AND (c.id IN (SELECT value FROM json_each(?2)) OR c.caller_key IN (SELECT "
            "r.caller_key FROM calls r WHERE r.id IN (SELECT value FROM json_each(?2)) AND r.caller_key IS NOT "
            "NULL))");
  EXPECT_EQ(w.params.size(), 2u);
  // An empty list of ids still binds a parameter, the empty JSON array, from which json_each
  // yields no rows.
  EXPECT_EQ(calls_where_ids({}).params, (SqlParams{std::string("[]")}));
  // The helper writes WHERE itself when the clause is empty, so callers can add a condition
  // without looking at what they have.
  EXPECT_EQ(where_clause_and("", "c.status != 'live'"), "WHERE c.status != 'live'");
  EXPECT_EQ(where_clause_and("WHERE x", "y"), "WHERE x AND y");
}

// Five calls that differ in the points the filters look at. A, B and E have the same caller, C has
// another number and D has none. The expected ids and totals in the tests depend on these rows, so
// a changed or added call changes them.
class CallListTest : public StoreTest {
 protected:
  void SetUp() override {
    // An override replaces the base's SetUp, so it has to be called, and before the first row is
    // added.
    StoreTest::SetUp();
    add_call({.id = "A", .started_at = 1000, .agent_id = std::nullopt, .agent_name = "Ana"});
    // B and C start at the same moment, which makes their order depend on the id.
    add_call({.id = "B", .started_at = 2000, .source = "sip", .status = "error", .agent_name = "Ion"});
    add_call({.id = "C", .started_at = 2000, .source = "test_chat", .from = "+40 733 111 222"});
    // The one call that is live and the one without a number.
    add_call({.id = "D", .started_at = 3000, .status = "live", .from = std::nullopt});
    // Has a verdict, so the filter for resolved calls passes it over.
    add_call({.id = "E", .started_at = 4000, .outcome = "achieved", .summary = "Programare confirmată"});
    add_turn("A", 0, "Mă numesc ȘTEFAN și vreau o programare");
    // Holds both LIKE wildcards as plain characters, for the searches that must take them
    // literally.
    add_turn("B", 0, "50% reducere_azi");
    add_turn("B", 1, "Hello");
  }
  // A failed listing is recorded and gives an empty page, so the checks that follow fail on values
  // instead of reading a result that isn't there.
  CallPage page(CallFilter f) {
    auto p = calls_list_page(conn(), f);
    EXPECT_TRUE(p) << p.error().text();
    return p ? *p : CallPage{};
  }
};

TEST_F(CallListTest, FiltersPagesAndTotals) {
  auto all = page({});
  EXPECT_EQ(all.total, 5u);
  EXPECT_EQ(ids_of(all.items), (std::vector<std::string>{"E", "D", "B", "C", "A"}));  // same start: id order
  EXPECT_EQ(all.page, 1u);
  EXPECT_EQ(all.page_size, 25u);

  CallFilter paged;
  // Two calls a page over E, D, B, C, A: the second page skips two and holds B and C. The total
  // counts what the filter matches, not what the page holds.
  paged.page = 2;
  paged.page_size = 2;
  auto p2 = page(paged);
  EXPECT_EQ(ids_of(p2.items), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(p2.total, 5u);
  paged.page = 9;
  EXPECT_TRUE(page(paged).items.empty());
  // Page 0 becomes 1 and a size of 500 is cut to 200; the page reports the values used, not those
  // asked for.
  paged.page = 0;
  paged.page_size = 500;
  auto clamped = page(paged);
  EXPECT_EQ(clamped.page, 1u);
  EXPECT_EQ(clamped.page_size, 200u);

  CallFilter range;
  // The start is inclusive and the end exclusive: B and C at 2000 are in, E at 4000 is out.
  range.from_ms = 2000;
  range.to_ms = 4000;
  EXPECT_EQ(ids_of(page(range).items), (std::vector<std::string>{"D", "B", "C"}));
  CallFilter real;
  // Leaving out tests drops C and asking for finished calls drops D, so A, B and E remain.
  real.tests = TestsFilter::exclude;
  real.finished = true;
  EXPECT_EQ(page(real).total, 3u);
  CallFilter only;
  only.tests = TestsFilter::only;
  EXPECT_EQ(ids_of(page(only).items), (std::vector<std::string>{"C"}));
  CallFilter resolved;
  resolved.status = CallStatus::resolved;  // a call with a verdict shows by its verdict
  EXPECT_EQ(ids_of(page(resolved).items), (std::vector<std::string>{"C", "A"}));
  CallFilter source;
  source.source = CallSource::sip;
  EXPECT_EQ(ids_of(page(source).items), (std::vector<std::string>{"B"}));
}

TEST_F(CallListTest, TextSearchFoldsDiacriticsCaseAndDigits) {
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  // Ids are listed newest first, the order of the page.
  const Case cases[] = {
      {"stefan", {"A"}},
      {"Ștefan", {"A"}},
      {"PROGRAMARE", {"E", "A"}},  // summary and turn
      {"confirmata", {"E"}},
      {"50%", {"B"}},
      {"50_", {}},  // the literal underscore, not a wildcard
      {"ion", {"B"}},  // agent name
      {"+40 733", {"C"}},  // digits against the number without spaces and +
      {"hello", {"B"}},
  };
  for (const auto& c : cases) {
    CallFilter f;
    f.query = c.query;
    auto p = page(f);
    EXPECT_EQ(ids_of(p.items), c.ids) << c.query;
    // The total must agree with the rows, as the search may reach a call by several ways, such as
    // a turn and the summary.
    EXPECT_EQ(p.total, c.ids.size()) << c.query;
  }
  // Pages of a search carry the true total, also beyond the last page.
  CallFilter paged;
  paged.query = "programare";
  paged.page_size = 1;
  // Two calls match at one a page, so page 3 is past the end: no rows, but still a total of 2.
  for (std::uint32_t n : {1u, 2u, 3u}) {
    paged.page = n;
    auto p = page(paged);
    EXPECT_EQ(p.total, 2u) << n;
    EXPECT_EQ(ids_of(p.items), n == 1 ? std::vector<std::string>{"E"}
                               : n == 2 ? std::vector<std::string>{"A"}
                                        : std::vector<std::string>{})
        << n;
  }
}

// The search's matcher gives LIKE's answer over the folded text for the
// patterns the search builds and for any other pattern.
TEST_F(CallListTest, FoldedMatcherAgreesWithFoldedLike) {
  const char* texts[] = {"Mă numesc ȘTEFAN Țurcanu", "50% reducere_azi", "a\\b", "", "ÉCOLE straße İstanbul",
                         "Programare confirmată"};
  // Some patterns are not of the form the search builds: no leading %, a bare _, an empty one, and
  // `%\`, which ends in the escape character. "%STEFAN%" is there because LIKE ignores the case of
  // ASCII letters, so the matcher must too.
  const char* patterns[] = {"%stefan%",  "%STEFAN%", "%turcanu%",   "%50\\%%",       "%50\\_%",   "%e\\_a%",
                            "%a\\\\b%", "%%",       "%",           "",               "stefan",     "%m_ %",
                            "m%",        "%strasse%", "%istanbul%", "%confirmata",    "%\\",       "%ecole%"};
  for (const char* t : texts) {
    for (const char* p : patterns) {
      EXPECT_EQ(scalar("SELECT ro_fold_like(?1, ?2)", {std::string(t), std::string(p)}),
                scalar("SELECT ro_fold(?1) LIKE ?2 ESCAPE '\\'", {std::string(t), std::string(p)}))
          << t << " / " << p;
      // The index's matcher over the text it keeps (folded once).
      EXPECT_EQ(scalar("SELECT COALESCE(call_search_like(call_search_fold(?1), ?2), ro_fold(?1) LIKE ?2 ESCAPE '\\' "
                       "AND ?1 = '')",
                       {std::string(t), std::string(p)}),
                scalar("SELECT ro_fold(?1) LIKE ?2 ESCAPE '\\'", {std::string(t), std::string(p)}))
          << t << " / " << p;
    }
  }
  // A NULL text gives NULL, as LIKE does, and not a plain "no match".
  EXPECT_EQ(scalar("SELECT ro_fold_like(NULL, '%a%') IS NULL"), "1");
  // The bytes C3 28 are not UTF-8: C3 opens a two-byte character and 28 can't continue it.
  EXPECT_EQ(scalar("SELECT call_search_fold('') IS NULL AND call_search_fold(NULL) IS NULL AND "
                   "call_search_fold(CAST(x'C328' AS TEXT)) IS NULL"),
            "1");
}

TEST_F(CallListTest, ReadConnectionListsBesideTheWriterAndRefusesWrites) {
  // A second connection to the same file, opened while the fixture's own stays in use.
  auto read = call_read_lock_open(path_);
  ASSERT_TRUE(read) << read.error().text();
  CallFilter f;
  // A text search also proves that this connection has the SQL functions the where clause calls.
  f.query = "PROGRAMARE";
  auto p = db_calls_page(**read, f);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(ids_of(p->items), (std::vector<std::string>{"E", "A"}));
  auto all = db_calls_page(**read, {});
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->total, 5u);
  // The refusal must come from the connection itself, and the count below shows that no row went.
  auto write = with_db(**read, [](Connection& c) { return c.execute("DELETE FROM calls"); });
  EXPECT_FALSE(write);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calls"), "5");
}

TEST_F(CallListTest, ExportCountsEveryCallOfTheCaller) {
  CallFilter f;
  f.source = CallSource::twilio;
  auto rows = calls_list_all(conn(), f);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);  // E, D, A
  EXPECT_EQ((*rows)[0].call.id, "E");
  // B came by another source and is not among the rows, yet it is counted: the number of a
  // caller's calls ignores the filter.
  EXPECT_EQ((*rows)[0].caller_calls, 3u);  // A, B, E share +40722000111
  EXPECT_FALSE((*rows)[1].caller_calls);   // D has no number
}

TEST_F(CallListTest, CallerInfoRanksCallsOfOneCaller) {
  // An unknown id is left out without an error, so four ids give three entries.
  auto info = calls_caller_info(conn(), {"E", "A", "D", "missing"});
  ASSERT_TRUE(info);
  ASSERT_EQ(info->size(), 3u);
  std::map<std::string, CallerInfo> by_id;
  // Looked up by id, so the test doesn't depend on the order of the result.
  for (const auto& i : *info) by_id[i.call_id] = i;
  EXPECT_EQ(by_id["A"].seq, 1u);
  EXPECT_EQ(by_id["A"].total, 3u);
  EXPECT_FALSE(by_id["A"].previous_at);
  // The caller's calls run A at 1000, B at 2000, E at 4000. E is third and B is its previous call,
  // although B was not asked for.
  EXPECT_EQ(by_id["E"].seq, 3u);
  EXPECT_EQ(by_id["E"].previous_at, 2000);
  // Without a number a call is not grouped and stands as the first of one.
  EXPECT_FALSE(by_id["D"].grouped);
  EXPECT_EQ(by_id["D"].seq, 1u);
  EXPECT_EQ(by_id["D"].total, 1u);
}

TEST_F(CallListTest, DeletePreviewOfCallersSkipsLive) {
  add_call({.id = "L", .started_at = 5000, .status = "live", .recording = "l.wav"});
  exec("UPDATE calls SET recording_path = 'e.wav' WHERE id = 'E'");
  CallSelection sel;
  // Choosing A as a caller takes in the calls with the same number, with no further filter. The
  // live call is counted apart and is missing from both `calls` and `rows`.
  sel.v = CallSelectionCallers{{"A"}, {}};
  auto counts = calls_delete_preview_counts(conn(), sel);
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->calls, 3u);  // A, B, E
  EXPECT_EQ(counts->people, 1u);
  EXPECT_EQ(counts->live_skipped, 1u);  // L, same caller
  EXPECT_EQ(counts->tests, 0u);
  EXPECT_EQ(counts->rows.size(), 3u);
}

TEST(CallOutcomeLabel, WordsInTheInterfaceLanguage) {
  ui_language_set(UiLanguage::Ro);
  EXPECT_EQ(call_outcome_label(CallOutcome::no_conversation), "Fără conversație");
  EXPECT_EQ(call_outcome_label(std::nullopt), "");
  ui_language_set(UiLanguage::It);
  EXPECT_EQ(call_outcome_label(CallOutcome::achieved), "Riuscita");
  // The language outlasts the test, so a later one in the same process would otherwise start in
  // Italian.
  ui_language_set(UiLanguage::Ro);
}

}  // namespace
}  // namespace corvane::db::testing
