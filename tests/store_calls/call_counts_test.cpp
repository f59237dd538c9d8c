// The counts kept beside the calls against counting the calls: over one
// seeded store with edge cases (calls of no agent, before the epoch, on a
// day's first instant, a caller key given on insert), the kept rows equal
// the rows counted afresh through inserts, status changes, edits, an agent's
// deletion and every kind of call deletion; the list's totals and the
// caller groups' count equal counting for a table of filters; a file of the
// previous version gets the counts, and a file whose counts were dropped or
// emptied by hand gets them back at open.
#include <unistd.h>

#include "db/agents.hpp"
#include "db/call_counts.hpp"
#include "db/call_where.hpp"
#include "db/callers.hpp"
#include "db/calls.hpp"
#include "db/calls_delete.hpp"
#include "db/calls_list.hpp"
#include "db/calls_seed.hpp"
#include "db/open.hpp"
#include "fixture.hpp"

namespace corvane::db::testing {
namespace {

constexpr std::int64_t kEnd = 1'790'000'000'000;

std::string rows_of(Connection& conn, const std::string& sql) {
  std::string out;
  auto st = for_each_row(conn, sql, {}, [&](const Row& r) -> Status {
    CV_TRY(t, r.text(0));
    out += t + "\n";
    return {};
  });
  EXPECT_TRUE(st) << sql << ": " << st.error().text();
  return out;
}

// The kept rows beside the same rows counted again from the calls.
void expect_counts_exact(Connection& conn) {
  const std::string days =
      "SELECT agent_id || '|' || day || '|' || source || '|' || calls FROM call_day_counts ORDER BY 1";
  const std::string keys = "SELECT caller_key || '|' || calls FROM caller_key_counts ORDER BY 1";
  const std::string kept_days = rows_of(conn, days);
  const std::string kept_keys = rows_of(conn, keys);
  EXPECT_EQ(rows_of(conn, "SELECT CAST(COUNT(*) AS TEXT) FROM call_day_counts WHERE calls <= 0"), "0\n");
  EXPECT_EQ(rows_of(conn, "SELECT CAST(COUNT(*) AS TEXT) FROM caller_key_counts WHERE calls <= 0"), "0\n");
  ASSERT_TRUE(conn.execute_batch(call_counts_fill()));
  EXPECT_EQ(kept_days, rows_of(conn, days));
  EXPECT_EQ(kept_keys, rows_of(conn, keys));
}

class CallCountsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    CallSeedOptions o;
    o.calls = 2000;
    o.end_ms = kEnd;
    auto seeded = calls_seed(conn(), o);
    ASSERT_TRUE(seeded) << seeded.error().text();
    agent_ = scalar("SELECT agent_id FROM calls GROUP BY agent_id ORDER BY COUNT(*) DESC LIMIT 1");
    // Calls of no agent, before the epoch, on a day's first and last instant.
    const std::int64_t day_start = (kEnd / kDayMs - 30) * kDayMs;
    const std::int64_t starts[] = {-1, -kDayMs - 5, 0, day_start, day_start - 1, day_start + kDayMs};
    int n = 0;
    for (std::int64_t at : starts) {
      CallRow row;
      row.id = "edge" + std::to_string(n);
      row.started_at = at;
      row.agent_id = n % 2 ? std::optional<std::string>(agent_) : std::nullopt;
      row.source = n % 3 ? "sip" : "test_chat";
      row.from = n % 2 ? std::nullopt : std::optional<std::string>("+40 733 000 44" + std::to_string(n % 4));
      add_call(row);
      ++n;
    }
    // A caller key written by the insert itself is replaced by the trigger's.
    exec("INSERT INTO calls (id, source, status, started_at, from_number, caller_key) VALUES ('given', 'sip', "
         "'resolved', ?1, '+40 733 999 000', 'given-key')",
         {day_start + 5});
  }

  void expect_exact() { expect_counts_exact(conn()); }

  std::string agent_;
};

TEST_F(CallCountsTest, StayExactThroughEveryChange) {
  expect_exact();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM caller_key_counts WHERE caller_key = 'given-key'"), "0");

  const std::string live = scalar("SELECT id FROM calls WHERE status = 'live'");
  CallFinish finish;
  finish.ended_at = kEnd;
  ASSERT_TRUE(calls_finish(conn(), live, finish));
  exec("UPDATE calls SET status = 'error' WHERE id = 'edge3'");
  expect_exact();

  // Edits of what the counts are kept by: the start, the source, the agent,
  // the numbers (a new caller key).
  const std::string some = scalar("SELECT id FROM calls WHERE agent_id IS NOT NULL ORDER BY started_at LIMIT 1");
  exec("UPDATE calls SET started_at = started_at + 40 * 86400000 WHERE id = ?1", {some});
  exec("UPDATE calls SET source = 'test_voice' WHERE id = 'edge1'");
  exec("UPDATE calls SET agent_id = NULL WHERE id = ?1", {some});
  exec("UPDATE calls SET from_number = '+40 733 555 555' WHERE id IN ('edge0', 'edge1')");
  exec("UPDATE calls SET from_number = NULL, to_number = NULL WHERE id = 'edge2'");
  expect_exact();

  // An agent's deletion leaves its calls without an agent.
  const std::string other = scalar("SELECT agent_id FROM calls WHERE agent_id != ?1 LIMIT 1", {agent_});
  ASSERT_TRUE(agents_delete(conn(), other));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM call_day_counts WHERE agent_id = ?1", {other}), "0");
  expect_exact();

  // Deletions: one call, a bulk selection, a retention purge, by hand.
  ASSERT_TRUE(calls_delete_by_ids(conn(), {some}));
  CallFilter bulk;
  bulk.agent_id = agent_;
  bulk.query = "factura";
  ASSERT_TRUE(calls_delete_matching(conn(), call_filter_where(bulk)));
  ASSERT_TRUE(calls_purge_select(conn(), kEnd - 500 * kDayMs, PurgeAll{}));
  ASSERT_TRUE(calls_purge_select(conn(), kEnd - 200 * kDayMs, PurgeAgent{agent_}));
  exec("DELETE FROM calls WHERE id = 'given'");
  expect_exact();

  ASSERT_TRUE(calls_delete_matching(conn(), call_filter_where({})));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calls"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM call_day_counts"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM caller_key_counts"), "0");
}

TEST_F(CallCountsTest, TotalsOfEveryFilterEqualCounting) {
  const std::int64_t day = kEnd / kDayMs * kDayMs;
  std::vector<CallFilter> filters(16);
  filters[1].agent_id = agent_;
  filters[2].agent_id = agent_;
  filters[2].from_ms = kEnd - 90 * kDayMs - 12'345;
  filters[2].to_ms = kEnd + 1;
  filters[3].from_ms = day - 30 * kDayMs;  // a day's first instant
  filters[4].to_ms = day - 30 * kDayMs;
  filters[5].from_ms = -kDayMs;  // before the epoch
  filters[5].to_ms = kDayMs + 1;
  filters[6].from_ms = day - 30 * kDayMs + 1;  // within one day
  filters[6].to_ms = day - 29 * kDayMs - 1;
  filters[7].tests = TestsFilter::exclude;
  filters[7].from_ms = kEnd - 300 * kDayMs;
  filters[8].tests = TestsFilter::only;
  filters[8].agent_id = agent_;
  filters[9].source = CallSource::sip;
  filters[9].to_ms = kEnd - 3 * kDayMs + 77;
  filters[10].agent_id = "";
  filters[11].agent_id = "nobody";
  filters[12].status = CallStatus::resolved;  // counted from the calls
  filters[12].from_ms = kEnd - 90 * kDayMs;
  filters[13].from_ms = kEnd;  // an empty range
  filters[13].to_ms = kEnd - kDayMs;
  filters[14].to_ms = -3;
  filters[15].query = "  ";
  filters[15].finished = false;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const CallWhere w = call_filter_where(filters[i]);
    auto page = calls_list_page(conn(), filters[i]);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(std::to_string(page->total), scalar("SELECT COUNT(*) FROM calls c " + w.sql, w.params))
        << "filter " << i << ": " << w.sql;
  }

  auto groups = caller_groups_page(conn(), CallFilter{}, CallerSort::recent);
  ASSERT_TRUE(groups) << groups.error().text();
  EXPECT_EQ(std::to_string(groups->calls), scalar("SELECT COUNT(*) FROM calls"));
  EXPECT_EQ(std::to_string(groups->total),
            scalar("SELECT COUNT(DISTINCT " + std::string(kCallerGroupKey) + ") FROM calls c"));
  ASSERT_FALSE(groups->items.empty());
  for (const auto& g : groups->items) {
    const std::string key = scalar("SELECT COALESCE(caller_key, '#' || id) FROM calls WHERE id = ?1", {g.last.id});
    EXPECT_EQ(std::to_string(g.calls_total),
              scalar("SELECT COUNT(*) FROM calls c WHERE " + std::string(kCallerGroupKey) + " = ?1", {key}));
  }
}

// A file of the previous version gets the counts from its rows; one whose
// counts were dropped or emptied by hand gets them back at open, triggers
// included.
TEST(CallCountsOpen, FilledByTheMigrationAndMendedAtOpen) {
  const auto dir = std::filesystem::temp_directory_path() / ("cv_call_counts_" + std::to_string(::getpid()));
  const std::string path = older_file(
      dir, kCallCountsVersion - 1,
      "INSERT INTO calls (id, source, status, started_at, from_number) VALUES ('a', 'twilio', 'resolved', 10, "
      "'+40 722 000 111'), ('b', 'sip', 'resolved', 86400000, '+40 722 000 111'), ('c', 'sip', 'live', 20, NULL);");
  const std::string want_days = "|0|sip|1\n|0|twilio|1\n|1|sip|1\n";
  auto days = [](Connection& conn) {
    return rows_of(conn, "SELECT agent_id || '|' || day || '|' || source || '|' || calls FROM call_day_counts "
                         "ORDER BY 1");
  };
  {
    auto conn = db_open_file(path);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(days(*conn), want_days);
    EXPECT_EQ(rows_of(*conn, "SELECT CAST(SUM(calls) AS TEXT) || ' ' || COUNT(*) FROM caller_key_counts"), "2 1\n");
  }
  const char* damage[] = {"DELETE FROM call_day_counts", "DELETE FROM caller_key_counts",
                          "DROP TABLE call_day_counts", "DROP TABLE caller_key_counts",
                          "DROP TRIGGER call_counts_insert", "DROP TRIGGER call_counts_caller_update"};
  for (const char* sql : damage) {
    {
      auto plain = Connection::open(path);
      ASSERT_TRUE(plain);
      ASSERT_TRUE(plain->execute_batch(sql)) << sql;
    }
    auto conn = db_open_file(path);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(days(*conn), want_days) << sql;
    // The triggers are back too: a new call is counted at once.
    ASSERT_TRUE(conn->execute_batch("INSERT INTO calls (id, source, status, started_at, from_number) VALUES ('n', "
                                    "'sip', 'resolved', 30, '+40 722 000 999')"));
    expect_counts_exact(*conn);
    ASSERT_TRUE(conn->execute_batch("DELETE FROM calls WHERE id = 'n'"));
    EXPECT_EQ(days(*conn), want_days) << sql;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace corvane::db::testing
