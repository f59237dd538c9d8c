// The text search index against the statements it replaced: over one seeded
// store with edge cases (equal start times, callers without a number,
// diacritics and case, callers named in extracted fields, deleted calls),
// every page of every filter lists the same calls and totals as the search
// over every turn, and so do the caller groups; the index stays exact
// through edits and every kind of deletion; a file whose index was dropped
// or emptied is mended at open.
#include <unistd.h>

#include <fmt/format.h>

#include <regex>

#include "db/call_odd_ids.hpp"
#include "db/call_search_index.hpp"
#include "db/call_where.hpp"
#include "db/callers.hpp"
#include "db/calls.hpp"
#include "db/calls_delete.hpp"
#include "db/calls_list.hpp"
#include "db/calls_seed.hpp"
#include "db/functions.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "db/turns.hpp"
#include "fixture.hpp"

namespace corvane::db::testing {
namespace {

// Today's statements: the text search over every turn, agent name, summary
// and extracted name of each call, in place of the index's lookup, with the
// parameters they read (the trigram expressions, the last ones, are dropped).
struct Legacy {
  std::string sql;
  SqlParams params;
  bool narrowed = false;  // the index's lookup went through the trigrams
};
Legacy legacy_where(const std::string& sql, const SqlParams& params) {
  // The index's lookup: the texts (and names) that hold the trigrams, read
  // once when they are narrowed so; the ids; the calls of the texts, with
  // the numbers; the calls of the callers of the names.
  static const std::regex index_lookup(
      R"(c\.key IN \((WITH m AS MATERIALIZED \(SELECT x\.id, x\.kind FROM call_search_trigrams g CROSS JOIN )"
      R"(call_search_texts x ON x\.id = g\.rowid WHERE g\.call_search_trigrams MATCH \?(\d+) AND x\.kind IN \(0, 2\) )"
      R"(AND call_search_like\(x\.folded, \?\d+\)\) )?SELECT i\.key FROM (?:calls i|call_odd_ids o CROSS JOIN calls i ON )"
      R"(i\.key = o\.key) WHERE ro_fold_like\(i\.id, \?(\d+)\) UNION ALL SELECT r\.call_key FROM call_search_refs r )"
      R"(WHERE r\.text_id IN \((.*?)\) UNION ALL SELECT k\.key FROM calls k WHERE k\.caller_key IN \(SELECT )"
      R"(m\.caller_key FROM call_search_refs r CROSS JOIN calls m ON m\.key = r\.call_key WHERE r\.text_id IN \((.*?)\) )"
      R"(AND m\.caller_key IS NOT NULL\)\))");
  std::smatch m;
  if (!std::regex_search(sql, m, index_lookup)) return {sql, params};
  Legacy out;
  out.narrowed = m[1].matched;
  const std::string pattern = m[3].str();
  const std::string texts = m[4].str();
  static const std::regex digits_like(R"(x\.folded LIKE \?(\d+))");
  std::smatch dm;
  const bool digits = std::regex_search(texts, dm, digits_like);
  std::string old = fmt::format(
      "(ro_fold_like(c.id, ?{0}) OR ro_fold_like(c.agent_name, ?{0}) OR c.key IN (SELECT t.call_key FROM call_turns t "
      "WHERE ro_fold_like(t.text, ?{0})) OR ro_fold_like(COALESCE(c.summary, ''), ?{0})",
      pattern);
  if (digits)
    old += fmt::format(
        " OR REPLACE(REPLACE(COALESCE(c.from_number, ''), ' ', ''), '+', '') LIKE ?{0} OR "
        "REPLACE(REPLACE(COALESCE(c.to_number, ''), ' ', ''), '+', '') LIKE ?{0}",
        dm[1].str());
  // The callers named in their calls' extracted fields: every call's fields
  // read and folded, as the search did before the names had their index.
  const char* keys =
      "'name', 'nume', 'numele', 'full_name', 'nume_client', 'client_name', 'caller_name', 'nume_complet', "
      "'nume_apelant', 'customer_name', 'nume_si_prenume', 'numele_clientului'";
  old += fmt::format(
      " OR c.caller_key IN (SELECT m.caller_key FROM calls m, json_each(CASE WHEN json_valid(m.extracted) THEN "
      "m.extracted ELSE '[]' END) e WHERE m.extracted != '[]' AND m.caller_key IS NOT NULL AND json_type(e.value, "
      "'$.value') = 'text' AND (ro_fold(replace(replace(trim(json_extract(e.value, '$.key')), ' ', '_'), '-', '_')) "
      "IN ({0}) OR ro_fold(replace(replace(trim(json_extract(e.value, '$.label')), ' ', '_'), '-', '_')) IN ({0})) "
      "AND ro_fold_like(json_extract(e.value, '$.value'), ?{1}))",
      keys, pattern);
  out.sql = m.prefix().str() + old + ")" + m.suffix().str();
  out.params = params;
  if (out.narrowed) {
    const std::size_t first = std::stoul(m[2].str());
    EXPECT_EQ(first + (digits ? 1 : 0), params.size()) << sql;
    out.params.resize(first - 1);
  }
  return out;
}

std::vector<std::string> column_texts(Connection& conn, const std::string& sql, const SqlParams& params = {}) {
  std::vector<std::string> out;
  auto st = for_each_row(conn, sql, params, [&](const Row& r) -> Status {
    CV_TRY(t, r.text(0));
    out.push_back(std::move(t));
    return {};
  });
  EXPECT_TRUE(st) << sql << ": " << st.error().text();
  return out;
}

// The ids of the first page of calls a search lists.
std::vector<std::string> ids_found(Connection& conn, const std::string& query) {
  CallFilter f;
  f.query = query;
  auto page = calls_list_page(conn, f);
  EXPECT_TRUE(page) << page.error().text();
  std::vector<std::string> ids;
  if (page)
    for (const auto& c : page->items) ids.push_back(c.id);
  return ids;
}

// The rows of the index with their texts and call ids, beside the same rows
// rebuilt from the calls and turns; a reference to no call shows its key.
void expect_search_index_exact(Connection& conn) {
  const std::string rows =
      "SELECT x.folded || char(9) || COALESCE(c.id, '#' || r.call_key) || char(9) || r.n FROM call_search_refs r "
      "JOIN call_search_texts x ON x.id = r.text_id LEFT JOIN calls c ON c.key = r.call_key ORDER BY 1";
  const auto kept = column_texts(conn, rows);
  // The trigrams hold every text and no other (FTS5 compares them with the texts).
  const char* trigrams_exact =
      "INSERT INTO call_search_trigrams (call_search_trigrams, rank) VALUES ('integrity-check', 1)";
  EXPECT_TRUE(conn.execute_batch(trigrams_exact));
  EXPECT_EQ(column_texts(conn, "SELECT CAST(COUNT(*) AS TEXT) FROM call_search_texts x WHERE NOT EXISTS (SELECT 1 "
                               "FROM call_search_refs r WHERE r.text_id = x.id)"),
            std::vector<std::string>{"0"});
  auto form = call_search_form(conn);
  ASSERT_TRUE(form);
  ASSERT_TRUE(conn.execute_batch(call_search_index_fill(*form)));
  EXPECT_EQ(kept, column_texts(conn, rows));
  EXPECT_TRUE(conn.execute_batch(trigrams_exact));
  EXPECT_FALSE(kept.empty());
}

class SearchIndexTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    CallSeedOptions o;
    o.calls = 2500;
    o.end_ms = kEnd;
    auto seeded = calls_seed(conn(), o);
    ASSERT_TRUE(seeded) << seeded.error().text();
    agent_ = scalar("SELECT agent_id FROM calls GROUP BY agent_id ORDER BY COUNT(*) DESC LIMIT 1");
    // Several calls at one instant, some sharing a caller, some without a
    // number, with the name written in other cases and diacritics (cedilla
    // and comma forms).
    const std::int64_t same = kEnd - 10 * kDayMs;
    const char* lines[] = {"ŞTEFAN Ţurcanu la telefon", "stefan turcanu, din nou", "Ștefan Țurcanu?",
                           "nimic de spus", "Rezervare 42 confirmată"};
    for (int i = 0; i < 8; ++i) {
      CallRow row;
      row.id = "same" + std::to_string(i);
      row.started_at = same;
      row.from = i % 3 == 0 ? std::nullopt : std::optional<std::string>("+40 733 000 11" + std::to_string(i % 2));
      row.agent_name = i % 2 ? "Recepție Clinică" : "";
      if (i % 4 == 1) row.summary = "Programare mutată pentru Ștefan";
      add_call(row);
      add_turn(row.id, 0, lines[i % 5]);
      add_turn(row.id, 1, lines[(i + 2) % 5], "agent");
    }
    // Ids the store would not make, which only a text with other characters
    // than letters and digits reaches through the list of such ids.
    for (const char* id : {"ext-Ştefan 9", "apel vechi#2", "Ş"}) {
      add_call({.id = id, .started_at = same - 1});
      add_turn(id, 0, "fără nume");
    }
    exec("UPDATE calls SET id = 'ext-Ştefan 10' WHERE id = 'ext-Ştefan 9'");
    // Quotes, which the trigram expression must carry as text.
    add_turn("same3", 2, "Spune \"da\", Ştefan: 100% sigur");
    // Callers' names in extracted fields: with diacritics, written with
    // JSON escapes, under a label, beside a field that isn't a name, and on
    // a call without a number (no caller to find).
    const std::pair<const char*, const char*> named[] = {
        {"+40 744 000 001", R"([{"key":"nume","label":"","value":"Ștefan Pop-Țurcanu"}])"},
        {"+40 744 000 002", R"([{"key":"oras","label":"Oraș","value":"Ion"},{"key":"x","label":"Nume și prenume","value":"\u0218tefania \"Ana\" Ionescu"}])"},
        {"+40 744 000 003", R"([{"key":"Numele clientului","label":"","value":"  Maria Pop  "}])"},
        {"", R"([{"key":"name","label":"","value":"Fără Număr Pop"}])"},
    };
    for (int i = 0; i < 4; ++i) {
      CallRow row;
      row.id = "named" + std::to_string(i);
      row.started_at = same - 100 - i;
      row.from = *named[i].first ? std::optional<std::string>(named[i].first) : std::nullopt;
      row.extracted = named[i].second;
      add_call(row);
      // The same caller again, without a name.
      row.id += "b";
      row.started_at -= 1000;
      row.extracted = "[]";
      add_call(row);
    }
    // Deleted calls: one alone, a bulk selection, a retention purge.
    ASSERT_TRUE(calls_delete_by_ids(conn(), {scalar("SELECT id FROM calls ORDER BY started_at LIMIT 1 OFFSET 7")}));
    CallFilter bulk;
    bulk.query = "rezervare 1";
    bulk.agent_id = agent_;
    ASSERT_TRUE(calls_delete_matching(conn(), call_filter_where(bulk)));
    ASSERT_TRUE(calls_purge_select(conn(), kEnd - 700 * kDayMs, PurgeAll{}));
  }

  void expect_index_exact() { expect_search_index_exact(conn()); }

  static constexpr std::int64_t kEnd = 1'790'000'000'000;
  std::string agent_;
};

TEST_F(SearchIndexTest, EveryPageOfEveryFilterMatchesTheSearchOverTurns) {
  const std::string seeded_id = scalar("SELECT id FROM calls ORDER BY started_at DESC LIMIT 1 OFFSET 40");
  const std::vector<std::string> queries = {"",          "STEFAN turcanu", "ştefan",       "Țurcanu?",
                                            "rezervare 4", "programări",    "recepție",     "front DESK",
                                            "0733",        "+40 7",         "50%",          "a",
                                            "zz-nimic",    seeded_id.substr(2, 4), "T-ŞTEF", "vechi#",
                                            "n 10",        "ş",            "\"DA\", Ş",  "ŞTEFAN ŢURCANU LA TELEFON",
                                            "tu",          "00%",          "ştefania",   "STEFAN POP",
                                            "\"ana\"",     "maria pop",    "pop",        "client 1",
                                            "fara numar",  "ion"};
  std::vector<CallFilter> filters(7);
  filters[1].agent_id = agent_;
  filters[2].tests = TestsFilter::exclude;
  filters[3].status = CallStatus::resolved;
  filters[4].outcome = CallOutcome::achieved;
  filters[5].from_ms = kEnd - 200 * kDayMs;
  filters[5].to_ms = kEnd - 9 * kDayMs;
  filters[6].source = CallSource::sip;
  filters[6].finished = true;
  std::size_t compared = 0;
  std::size_t narrowed = 0;
  for (const auto& q : queries) {
    for (CallFilter f : filters) {
      if (!q.empty()) f.query = q;
      f.page_size = 200;
      const CallWhere w = call_filter_where(f);
      const Legacy lw = legacy_where(w.sql, w.params);
      const std::string& legacy = lw.sql;
      ASSERT_EQ(legacy.find("call_search"), std::string::npos) << legacy;
      if (lw.narrowed) ++narrowed;
      const auto total = std::stoull(scalar("SELECT COUNT(*) FROM calls c " + legacy, lw.params));
      for (std::uint32_t n = 1; n <= total / 200 + 2; ++n) {
        f.page = n;
        auto page = calls_list_page(conn(), f);
        ASSERT_TRUE(page) << page.error().text();
        std::vector<std::string> got;
        for (const auto& c : page->items) got.push_back(c.id);
        const auto want = column_texts(conn(),
                                       "SELECT c.id FROM calls c " + legacy +
                                           " ORDER BY c.started_at DESC, c.id LIMIT 200 OFFSET " +
                                           std::to_string((n - 1) * 200),
                                       lw.params);
        EXPECT_EQ(got, want) << q << " page " << n << " " << w.sql;
        EXPECT_EQ(page->total, total) << q << " page " << n << " " << w.sql;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 150u);
  // Both ways of reading the distinct texts were compared.
  EXPECT_GT(narrowed, 50u);
  EXPECT_LT(narrowed, compared - 20);
}

TEST_F(SearchIndexTest, CallerGroupsMatchTheGroupsOfTheSearchOverTurns) {
  for (const char* q : {"", "stefan TURCANU", "rezervare 4", "0733", "recepție"}) {
    for (CallerSort sort : {CallerSort::recent, CallerSort::calls}) {
      CallFilter f;
      if (*q) f.query = q;
      f.tests = TestsFilter::exclude;
      const CallWhere w = call_filter_where(f);
      const Legacy lw = legacy_where(w.sql, w.params);
      const std::string& legacy = lw.sql;
      const std::string g(kCallerGroupKey);
      // Groups in page order with their number of matching calls and latest call.
      const auto want = column_texts(
          conn(),
          sort == CallerSort::recent
              ? "WITH m AS (SELECT " + g + " AS g, c.id, c.started_at, ROW_NUMBER() OVER (PARTITION BY " + g +
                    " ORDER BY c.started_at DESC, c.id) AS k, COUNT(*) OVER (PARTITION BY " + g +
                    ") AS n FROM calls c " + legacy + ") SELECT id || ' ' || n FROM m WHERE k = 1 ORDER BY started_at "
                    "DESC, g, id"
              : "SELECT ' ' || n FROM (SELECT " + g + " AS g, COUNT(*) AS n, MAX(c.started_at) AS last_at FROM calls c " +
                    legacy + " GROUP BY g) ORDER BY n DESC, last_at DESC, g",
          lw.params);
      std::vector<std::string> got;
      std::uint64_t total = 0;
      for (std::uint32_t n = 1; got.size() < want.size() + 1 && n < 200; ++n) {
        f.page = n;
        f.page_size = 100;
        auto page = caller_groups_page(conn(), f, sort);
        ASSERT_TRUE(page) << page.error().text();
        total = page->total;
        if (page->items.empty()) break;
        for (const auto& e : page->items)
          got.push_back((sort == CallerSort::recent ? e.last.id : std::string()) + " " + std::to_string(e.calls));
      }
      // Ordered by their number of calls, groups are compared by that number.
      EXPECT_EQ(got, want) << q;
      EXPECT_EQ(total, want.size()) << q;
    }
  }
}

TEST_F(SearchIndexTest, StaysExactThroughEditsAndDeletions) {
  expect_index_exact();
  const std::string id = scalar("SELECT id FROM calls WHERE summary IS NOT NULL ORDER BY started_at DESC LIMIT 1");
  ASSERT_TRUE(calls_set_summary(conn(), id, std::string("Client nou: Ștefan"), {}));
  exec("UPDATE calls SET agent_name = 'Agent Redenumit' WHERE id = ?1", {id});
  exec("UPDATE call_turns SET text = 'Text schimbat' WHERE call_key = (SELECT key FROM calls WHERE id = ?1) AND idx = 0", {id});
  exec("DELETE FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = ?1) AND idx = 1", {id});
  add_turn(id, 99, "Încă o tură, ca prima: Ștefan");
  add_turn(id, 100, "Încă o tură, ca prima: Ștefan");
  expect_index_exact();
  CallFilter f;
  f.query = "redenumit";
  auto found = calls_list_page(conn(), f);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->total, 1u);
  EXPECT_EQ(found->items[0].id, id);

  // A caller's name, given and then corrected by the after-call fields: every
  // call of that caller is found by the name it holds now, not the old one.
  auto listed = [&](const char* query) { return ids_found(conn(), query); };
  EXPECT_EQ(listed("maria pop"), (std::vector<std::string>{"named2", "named2b"}));
  const std::vector<ExtractedField> named{{"motiv", "Motiv", "Programare"}, {"nume", "Nume", "Irina Ștefănescu"}};
  ASSERT_TRUE(calls_set_summary(conn(), "named2b", std::nullopt, named));
  EXPECT_EQ(listed("IRINA stefanescu"), (std::vector<std::string>{"named2", "named2b"}));
  ASSERT_TRUE(calls_set_summary(conn(), "named2b", std::nullopt, {{"nume", "Nume", "Irina Pop"}}));
  EXPECT_TRUE(listed("stefanescu").empty());
  EXPECT_EQ(listed("irina pop"), (std::vector<std::string>{"named2", "named2b"}));
  expect_index_exact();

  ASSERT_TRUE(calls_delete_by_ids(conn(), {id}));
  f.query = "stefan";
  ASSERT_TRUE(calls_delete_selection(conn(), CallSelection{CallSelectionFilter{f}}));
  ASSERT_TRUE(calls_purge_select(conn(), kEnd - 300 * kDayMs, PurgeExcept{{agent_}}));
  expect_index_exact();
  // A deletion turns the per-row triggers back on when it ends: a turn and a
  // call deleted by hand afterwards still leave the index.
  EXPECT_EQ(scalar("SELECT call_search_paused()"), "0");
  const std::string other = scalar("SELECT id FROM calls WHERE status != 'live' ORDER BY started_at LIMIT 1");
  exec("DELETE FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = ?1) AND idx = 0", {other});
  expect_index_exact();
  exec("DELETE FROM call_turns WHERE call_key = (SELECT key FROM calls WHERE id = ?1)", {other});
  exec("DELETE FROM after_call_steps WHERE call_id = ?1", {other});
  exec("DELETE FROM after_call_rounds WHERE call_id = ?1", {other});
  exec("DELETE FROM after_call_runs WHERE call_id = ?1", {other});
  exec("DELETE FROM calls WHERE id = ?1", {other});
  expect_index_exact();
  // Everything deleted but the live call: nothing else is left behind.
  ASSERT_TRUE(calls_delete_matching(conn(), call_filter_where({})));
  EXPECT_EQ(scalar("SELECT group_concat(key) FROM calls"), scalar("SELECT group_concat(DISTINCT call_key) FROM "
                                                                  "call_search_refs"));
  expect_index_exact();
}

// A file of the previous version gets the index filled from its rows; one
// whose index was dropped or emptied by hand gets it back at open.
TEST(SearchIndexOpen, FilledByTheMigrationAndMendedAtOpen) {
  const auto dir = std::filesystem::temp_directory_path() / ("cv_search_open_" + std::to_string(::getpid()));
  const std::string path = older_file(
      dir, kCallSearchIndexVersion - 1,
      "INSERT INTO calls (id, source, status, started_at, agent_name, summary) VALUES ('old1', 'twilio', "
      "'resolved', 1, 'Recepție', 'Rezumat vechi'), ('old2', 'sip', 'resolved', 2, '', NULL);"
      "INSERT INTO call_turns (call_id, idx, role, text, at_ms) VALUES ('old1', 0, 'caller', 'Mă numesc Ștefan', 0), "
      "('old2', 0, 'agent', 'Bună ziua', 0), ('old2', 1, 'caller', 'Bună ziua', 1);");
  auto search = [&](const char* q) -> std::vector<std::string> {
    auto conn = db_open_file(path);
    EXPECT_TRUE(conn) << conn.error().text();
    if (!conn) return {};
    return ids_found(*conn, q);
  };
  EXPECT_EQ(search("STEFAN"), std::vector<std::string>{"old1"});
  EXPECT_EQ(search("buna"), std::vector<std::string>{"old2"});
  EXPECT_EQ(search("rezumat"), std::vector<std::string>{"old1"});

  const char* damage[] = {"DELETE FROM call_search_refs", "DELETE FROM call_search_refs; DELETE FROM call_search_texts",
                          "DROP TABLE call_search_refs", "DROP TABLE call_search_texts",
                          "DROP TRIGGER call_search_turn_insert", "DROP TABLE call_search_trigrams",
                          "INSERT INTO call_search_trigrams (call_search_trigrams) VALUES ('delete-all')",
                          "DROP TRIGGER call_search_trigrams_insert"};
  for (const char* sql : damage) {
    {
      auto plain = Connection::open(path);
      ASSERT_TRUE(plain);
      ASSERT_TRUE(plain->execute_batch(sql)) << sql;
    }
    EXPECT_EQ(search("stefan"), std::vector<std::string>{"old1"}) << sql;
    EXPECT_EQ(search("recepție"), std::vector<std::string>{"old1"}) << sql;
    // The triggers are back too: a new turn is found at once.
    auto conn = db_open_file(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(
        std::string("INSERT INTO call_turns (call_key, idx, role, text, at_ms) SELECT key, 9, 'caller', 'Ultima "
                    "tură', 9 FROM calls WHERE id = 'old2'; ")));
    CallFilter f;
    f.query = "ultima";
    auto page = calls_list_page(*conn, f);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 1u) << sql;
    ASSERT_TRUE(conn->execute_batch("DELETE FROM call_turns WHERE idx = 9"));
    expect_search_index_exact(*conn);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A file of the version before the callers' names joined the index gets
// them from its calls by the migration; a names trigger dropped by hand is
// back at open, and an edit of the fields is followed again.
TEST(SearchIndexOpen, NamesFilledByTheirMigrationAndMendedAtOpen) {
  const auto dir = std::filesystem::temp_directory_path() / ("cv_search_names_" + std::to_string(::getpid()));
  const std::string path = older_file(
      dir, kCallSearchNamesVersion - 1,
      "INSERT INTO calls (id, source, status, started_at, from_number, extracted) VALUES ('v1', 'twilio', "
      "'resolved', 1, '+40744000111', '[{\"key\":\"x\",\"label\":\"Nume și prenume\",\"value\":\"\\u0218tefan "
      "Vechi\"}]'), ('v2', 'twilio', 'resolved', 2, '+40744000111', '[]'), ('v3', 'sip', 'resolved', 3, "
      "'+40744000222', '[]');");
  auto search = [](Connection& conn, const char* q) { return ids_found(conn, q); };
  {
    auto conn = db_open_file(path);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(search(*conn, "STEFAN vechi"), (std::vector<std::string>{"v2", "v1"}));
    expect_search_index_exact(*conn);
  }
  {
    auto plain = Connection::open(path);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->execute_batch("DROP TRIGGER call_search_names_update"));
  }
  auto conn = db_open_file(path);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(search(*conn, "ștefan vechi"), (std::vector<std::string>{"v2", "v1"}));
  ASSERT_TRUE(conn->execute_batch(
      "UPDATE calls SET extracted = '[{\"key\":\"name\",\"label\":\"\",\"value\":\"Ana Nouă\"}]' WHERE id = 'v3'"));
  EXPECT_EQ(search(*conn, "ana noua"), std::vector<std::string>{"v3"});
  expect_search_index_exact(*conn);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A file whose index names calls by text id gets the keys: the references
// are carried over, the keys follow the start times, and the index stays
// exact through the triggers of the new form.
TEST(SearchIndexOpen, KeysTakeOverTheReferencesOfTheTextIds) {
  const auto dir = std::filesystem::temp_directory_path() / ("cv_search_keys_" + std::to_string(::getpid()));
  const std::string path = older_file(
      dir, kCallSearchKeyVersion - 1,
      "INSERT INTO calls (id, source, status, started_at, agent_name, summary, from_number) VALUES ('late', "
      "'twilio', 'resolved', 30, 'Recepție', 'Rezumat vechi', '+40 722 000 111'), ('early', 'sip', 'resolved', 10, "
      "'', NULL, NULL), ('mid', 'twilio', 'live', 20, 'Recepție', NULL, '0722000111');"
      "INSERT INTO call_turns (call_id, idx, role, text, at_ms) VALUES ('late', 0, 'caller', 'Mă numesc Ștefan', "
      "0), ('early', 0, 'agent', 'Bună ziua', 0), ('early', 1, 'caller', 'Bună ziua', 1), ('mid', 0, 'caller', "
      "'ştefan din nou', 0);");
  auto conn = db_open_file(path);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(column_texts(*conn, "SELECT id FROM calls ORDER BY key"), (std::vector<std::string>{"early", "mid", "late"}));
  expect_search_index_exact(*conn);
  CallFilter f;
  f.query = "stefan";
  auto page = calls_list_page(*conn, f);
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->total, 2u);
  EXPECT_EQ(page->items[0].id, "late");
  // The triggers of the new form: an edit, a turn, a call deleted by hand
  // with its turns going by the cascade.
  ASSERT_TRUE(conn->execute_batch(
      "UPDATE calls SET summary = 'Alt rezumat' WHERE id = 'late';"
      "INSERT INTO call_turns (call_key, idx, role, text, at_ms) SELECT key, 2, 'caller', 'Ultima tură', 2 FROM "
      "calls WHERE id = 'early';"
      "DELETE FROM calls WHERE id = 'mid';"));
  expect_search_index_exact(*conn);
  EXPECT_EQ(column_texts(*conn, "SELECT CAST(COUNT(*) AS TEXT) FROM call_search_refs WHERE call_key NOT IN (SELECT "
                                "key FROM calls)"),
            std::vector<std::string>{"0"});
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A file whose turns name their calls by id gets them keyed by the calls'
// keys: every turn stays with its call, unchanged, a turn of no call is not
// carried over, and the index, the deletions and new turns keep working.
TEST(SearchIndexOpen, TurnsTakeTheKeysOfTheirCalls) {
  const auto dir = std::filesystem::temp_directory_path() / ("cv_turn_keys_" + std::to_string(::getpid()));
  const std::string path = older_file(dir, 32, "SELECT 1");
  const std::string turns_by_id =
      "SELECT c.id || '|' || t.idx || '|' || t.role || '|' || t.text || '|' || t.at_ms || '|' || t.meta FROM "
      "call_turns t JOIN calls c ON c.id = t.call_id ORDER BY 1";
  std::vector<std::string> before;
  {
    auto plain = Connection::open(path);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(db_register_functions(*plain));
    CallSeedOptions o;
    o.calls = 300;
    ASSERT_TRUE(calls_seed(*plain, o));
    ASSERT_TRUE(plain->execute_batch(
        "INSERT INTO call_turns (call_id, idx, role, text, at_ms, meta) VALUES ('nobody', 0, 'caller', 'Fără apel', "
        "0, '{}');"
        "INSERT INTO call_turns (call_id, idx, role, text, at_ms, meta) SELECT id, 99, 'tool', 'Ştefan ÎNAPOI', 7, "
        "'{\"tool_name\":\"memorie_apelant\",\"tool_ok\":true}' FROM calls ORDER BY id LIMIT 1;"
        // The turn of no call left its text in the index without a reference.
        "DELETE FROM call_search_texts WHERE id NOT IN (SELECT text_id FROM call_search_refs);"));
    before = column_texts(*plain, turns_by_id);
  }
  auto conn = db_open_file(path);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(column_texts(*conn, "SELECT CAST(COUNT(*) AS TEXT) FROM pragma_table_info('call_turns') WHERE name = "
                                "'call_id'"),
            std::vector<std::string>{"0"});
  std::string by_key = turns_by_id;
  by_key.replace(by_key.find("c.id = t.call_id"), 16, "c.key = t.call_key");
  EXPECT_EQ(column_texts(*conn, by_key), before);
  EXPECT_EQ(column_texts(*conn, "SELECT CAST(COUNT(*) AS TEXT) FROM call_turns"),
            std::vector<std::string>{std::to_string(before.size())});
  expect_search_index_exact(*conn);
  CallFilter f;
  f.query = "stefan inapoi";
  auto page = calls_list_page(*conn, f);
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->total, 1u);
  const std::string first = page->items[0].id;
  // A new turn goes to its call; a deleted call takes its turns along.
  auto added = call_turns_append(*conn, first, NewTurn{TurnRole::caller, "Încă ceva", 1'000'000, {}});
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(call_turns_list(*conn, first)->back().text, "Încă ceva");
  EXPECT_EQ(call_turns_list(*conn, first)->back().idx, added->idx);
  ASSERT_TRUE(calls_delete_by_ids(*conn, {first}));
  EXPECT_EQ(column_texts(*conn, "SELECT CAST(COUNT(*) AS TEXT) FROM call_turns t WHERE NOT EXISTS (SELECT 1 FROM "
                                "calls c WHERE c.key = t.call_key)"),
            std::vector<std::string>{"0"});
  EXPECT_TRUE(call_turns_list(*conn, first)->empty());
  expect_search_index_exact(*conn);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The list of calls whose ids hold other characters than letters and digits
// is filled by the migration, follows every insert, id edit and deletion,
// and is mended at open when dropped or emptied by hand.
TEST(SearchIndexOpen, OddIdsFollowTheCallsAndAreMendedAtOpen) {
  const auto dir = std::filesystem::temp_directory_path() / ("cv_odd_ids_" + std::to_string(::getpid()));
  const std::string path = older_file(
      dir, kCallOddIdsVersion - 1,
      "INSERT INTO calls (id, source, status, started_at) VALUES ('plain1', 'sip', 'resolved', 1), ('odd one', "
      "'sip', 'resolved', 2), ('Ş', 'twilio', 'resolved', 3), ('AbC9', 'sip', 'resolved', 4);");
  auto expect_exact = [](Connection& c, const char* when) {
    EXPECT_EQ(column_texts(c, "SELECT c.id FROM call_odd_ids o JOIN calls c ON c.key = o.key ORDER BY c.id"),
              column_texts(c, "SELECT id FROM calls WHERE id GLOB '*[^0-9A-Za-z]*' ORDER BY id"))
        << when;
    EXPECT_EQ(column_texts(c, "SELECT CAST(COUNT(*) AS TEXT) FROM call_odd_ids WHERE key = 0"),
              std::vector<std::string>{"1"})
        << when;
  };
  {
    auto conn = db_open_file(path);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(column_texts(*conn, "SELECT c.id FROM call_odd_ids o JOIN calls c ON c.key = o.key ORDER BY c.id"),
              (std::vector<std::string>{"odd one", "Ş"}));
    expect_exact(*conn, "migrated");
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO calls (id, source, status, started_at) VALUES ('new-odd', 'sip', 'resolved', 5), ('new2', 'sip', "
        "'resolved', 6);"
        "UPDATE calls SET id = 'plain-1' WHERE id = 'plain1'; UPDATE calls SET id = 'oddone' WHERE id = 'odd one';"
        "DELETE FROM calls WHERE id = 'Ş';"));
    expect_exact(*conn, "edited");
    CallFilter f;
    f.query = "N-1";
    auto page = calls_list_page(*conn, f);
    ASSERT_TRUE(page) << page.error().text();
    ASSERT_EQ(page->total, 1u);
    EXPECT_EQ(page->items[0].id, "plain-1");
  }
  for (const char* damage : {"DELETE FROM call_odd_ids", "DROP TABLE call_odd_ids", "DROP TRIGGER call_odd_ids_id"}) {
    {
      auto plain = Connection::open(path);
      ASSERT_TRUE(plain);
      ASSERT_TRUE(plain->execute_batch(damage)) << damage;
    }
    auto conn = db_open_file(path);
    ASSERT_TRUE(conn) << conn.error().text();
    expect_exact(*conn, damage);
    ASSERT_TRUE(conn->execute_batch("UPDATE calls SET id = id || ' x' WHERE id = 'new2'; UPDATE calls SET id = "
                                    "'new2' WHERE id = 'new2 x';"));
    expect_exact(*conn, damage);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace corvane::db::testing
