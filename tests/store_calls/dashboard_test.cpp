// Dashboard counts: real calls only, the success share, costs, people and
// the per-agent list, with the day start of a daylight-saving change.
#include <date/tz.h>

#include <algorithm>

#include "db/dashboard.hpp"
#include "fixture.hpp"

namespace corvane::db::testing {
namespace {

std::int64_t local_midnight_ms(const char* zone, date::year_month_day day) {
  const auto* tz = date::locate_zone(zone);
  auto sys = date::zoned_time<std::chrono::milliseconds>(tz, date::local_days(day)).get_sys_time();
  return sys.time_since_epoch().count();
}

class DashboardTest : public StoreTest {};

TEST_F(DashboardTest, EmptyDatabase) {
  auto s = dashboard_counts(conn(), 0, 0, 1'000'000);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->calls_today, 0u);
  EXPECT_FALSE(s->resolved_today_pct);
  EXPECT_FALSE(s->cost_today_usd);
  EXPECT_FALSE(s->cost_month_usd);
  EXPECT_TRUE(s->calls_today_by_agent.empty());
}

TEST_F(DashboardTest, TodayAcrossTheAutumnClockChange) {
  // 25 October 2026 in Bucharest has 25 hours: midnight is 21:00 UTC of the
  // day before (summer time), the next midnight 22:00 UTC (winter time).
  const std::int64_t day = local_midnight_ms("Europe/Bucharest", date::year{2026} / 10 / 25);
  const std::int64_t next = local_midnight_ms("Europe/Bucharest", date::year{2026} / 10 / 26);
  ASSERT_EQ(next - day, 25 * 3'600'000LL);
  const std::int64_t month = local_midnight_ms("Europe/Bucharest", date::year{2026} / 10 / 1);
  const std::int64_t min = 60'000;
  add_agent("a1", "Ana");
  add_agent("a2", "Ion", "paused");
  exec("INSERT INTO numbers (id, sid, e164, created_at, updated_at) VALUES ('n', 's', '+40213001122', 0, 0)");

  add_call({.id = "y", .started_at = day - 30 * min, .agent_id = "a1", .cost = 1.0});  // 23:30 the day before
  add_call({.id = "t1", .started_at = day + 30 * min, .agent_id = "a1", .outcome = "achieved", .cost = 0.5});
  add_call({.id = "t2", .started_at = day + 60 * min, .from = "0722 000 111", .agent_id = "a1"});  // same caller
  add_call({.id = "t3", .started_at = next - min, .status = "hangup", .from = "anonymous", .agent_id = "a2",
            .outcome = "not_achieved"});
  add_call({.id = "t4", .started_at = day + 90 * min, .status = "live", .from = "anonymous"});  // agent deleted
  add_call({.id = "t5", .started_at = day + 95 * min, .status = "resolved", .agent_id = "a2", .outcome = "partial"});
  add_call({.id = "tt", .started_at = day + 100 * min, .source = "test_voice", .agent_id = "a1", .cost = 9.0});

  auto s = dashboard_counts(conn(), day, month, next);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->agents_total, 2u);
  EXPECT_EQ(s->agents_active, 1u);
  EXPECT_EQ(s->numbers_total, 1u);
  EXPECT_EQ(s->calls_live, 1u);
  EXPECT_EQ(s->calls_today, 5u);
  EXPECT_EQ(s->people_today, 3u);  // one number + two anonymous calls
  EXPECT_EQ(s->calls_30d, 6u);
  ASSERT_TRUE(s->resolved_today_pct);
  EXPECT_DOUBLE_EQ(*s->resolved_today_pct, 2 * 100.0 / 4);  // t1 achieved, t2 resolved; t3, t5 not
  EXPECT_DOUBLE_EQ(*s->cost_today_usd, 0.5);
  EXPECT_DOUBLE_EQ(*s->cost_month_usd, 1.5);
  ASSERT_EQ(s->calls_today_by_agent.size(), 2u);
  auto by_agent = s->calls_today_by_agent;  // equal counts: no fixed order
  std::sort(by_agent.begin(), by_agent.end(), [](const auto& a, const auto& b) { return a.agent_id < b.agent_id; });
  EXPECT_EQ(by_agent[0], (AgentCallsToday{"a1", 2, 1}));
  EXPECT_EQ(by_agent[1], (AgentCallsToday{"a2", 2, 2}));

  // 30 days count back from the present, whatever day start is given.
  auto later = dashboard_counts(conn(), 0, 0, next + 31LL * 86'400'000);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->calls_30d, 0u);
  EXPECT_EQ(later->calls_today, 6u);
}

}  // namespace
}  // namespace corvane::db::testing
