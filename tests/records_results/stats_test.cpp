#include <date/tz.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/record.hpp"
#include "models/results/stats.hpp"

namespace corvane {
namespace {

constexpr std::int64_t kHour = 3600 * 1000;

std::int64_t utc_ms(int y, unsigned m, unsigned d, int hour = 0) {
  return local_day_start_ms(nullptr, CivilDate{y, m, d}) + hour * kHour;
}

void expect_back_to_back(const StatsBuckets& b) {
  ASSERT_FALSE(b.points.empty());
  for (std::size_t i = 0; i + 1 < b.points.size(); ++i)
    EXPECT_EQ(b.points[i].end_ms, b.points[i + 1].start_ms) << i;
  for (const auto& p : b.points) EXPECT_LT(p.start_ms, p.end_ms);
}

TEST(StatsBuckets, DaylightGapAtMidnightStartsTheDayAtOne) {
  // Santiago moves from -04 to -03 at 2024-09-08 00:00: that midnight doesn't exist.
  const auto* zone = date::locate_zone("America/Santiago");
  const auto b = stats_buckets(zone, StatsPeriod::days7, CivilDate{2024, 9, 10});
  ASSERT_EQ(b.points.size(), 7u);
  EXPECT_EQ(b.bucket, StatsBucket::day);
  expect_back_to_back(b);
  EXPECT_EQ(b.points[0].start_ms, utc_ms(2024, 9, 4, 4));
  EXPECT_EQ(b.points[4].start_ms, utc_ms(2024, 9, 8, 4));  // 01:00 at -03
  EXPECT_EQ(b.points[3].end_ms - b.points[3].start_ms, 24 * kHour);
  EXPECT_EQ(b.points[5].start_ms, utc_ms(2024, 9, 9, 3));  // midnight at -03
  EXPECT_EQ(b.points[4].end_ms - b.points[4].start_ms, 23 * kHour);
  EXPECT_EQ(b.points[6].end_ms, utc_ms(2024, 9, 11, 3));
}

TEST(StatsBuckets, DayAfterClocksGoBackStartsAtTheNewOffset) {
  // Santiago leaves summer time at 2024-04-07 00:00 (-03), back to 23:00 of the 6th.
  const auto* zone = date::locate_zone("America/Santiago");
  EXPECT_EQ(local_day_start_ms(zone, CivilDate{2024, 4, 6}), utc_ms(2024, 4, 6, 3));
  EXPECT_EQ(local_day_start_ms(zone, CivilDate{2024, 4, 7}), utc_ms(2024, 4, 7, 4));
}

TEST(StatsBuckets, PeriodsTable) {
  const auto* zone = date::locate_zone("Europe/Bucharest");
  struct Case {
    StatsPeriod period;
    CivilDate today;
    std::optional<CivilDate> first_call;
    StatsBucket bucket;
    CivilDate first_day;
    std::size_t count;
  };
  const Case cases[] = {
      {StatsPeriod::days7, {2024, 3, 31}, {}, StatsBucket::day, {2024, 3, 25}, 7},
      {StatsPeriod::days30, {2024, 3, 31}, {}, StatsBucket::day, {2024, 3, 2}, 30},
      // 2024-04-30 minus two months: 2024-02-30 does not exist, the month's end is taken.
      {StatsPeriod::months2, {2024, 4, 30}, {}, StatsBucket::day, {2024, 3, 1}, 61},
      {StatsPeriod::months3, {2024, 5, 15}, {}, StatsBucket::day, {2024, 2, 16}, 90},
      // 2023-09-13 (Wednesday) moved back to Monday 2023-09-11.
      {StatsPeriod::months12, {2024, 9, 12}, {}, StatsBucket::week, {2023, 9, 11}, 53},
      {StatsPeriod::all, {2024, 9, 12}, {}, StatsBucket::day, {2024, 9, 6}, 7},
      {StatsPeriod::all, {2024, 9, 12}, CivilDate{2024, 9, 10}, StatsBucket::day, {2024, 9, 6}, 7},
      {StatsPeriod::all, {2024, 9, 12}, CivilDate{2024, 6, 13}, StatsBucket::day, {2024, 6, 13}, 92},
      {StatsPeriod::all, {2024, 9, 12}, CivilDate{2024, 6, 12}, StatsBucket::week, {2024, 6, 10}, 14},
      {StatsPeriod::all, {2024, 9, 12}, CivilDate{2022, 12, 8}, StatsBucket::month, {2022, 12, 1}, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(json::enum_text(c.period)) + " " + civil_date_text(c.today));
    const auto b = stats_buckets(zone, c.period, c.today, c.first_call);
    EXPECT_EQ(b.bucket, c.bucket);
    EXPECT_EQ(b.points.size(), c.count);
    expect_back_to_back(b);
    EXPECT_EQ(b.points.front().start_ms, local_day_start_ms(zone, c.first_day));
    // The last bucket holds today.
    const auto today = local_day_start_ms(zone, c.today);
    EXPECT_LE(b.points.back().start_ms, today);
    EXPECT_GT(b.points.back().end_ms, today);
  }
}

TEST(StatsBuckets, MonthBucketsAcrossDaylightChangeAreBackToBack) {
  const auto* zone = date::locate_zone("Europe/Bucharest");
  const auto b = stats_buckets(zone, StatsPeriod::all, CivilDate{2024, 11, 5}, CivilDate{2021, 1, 20});
  ASSERT_EQ(b.bucket, StatsBucket::month);
  expect_back_to_back(b);
  // March 2024 has a 23-hour day: 31 days minus one hour.
  const auto march = local_day_start_ms(zone, CivilDate{2024, 3, 1});
  const auto it = std::find_if(b.points.begin(), b.points.end(), [&](auto& p) { return p.start_ms == march; });
  ASSERT_NE(it, b.points.end());
  EXPECT_EQ(it->end_ms - it->start_ms, (31 * 24 - 1) * kHour);
}

TEST(StatsRecords, RetentionAndNonFiniteFigures) {
  EXPECT_EQ(stats_retention_days(0u, 30), std::nullopt);  // the agent's own 0 wins
  EXPECT_EQ(stats_retention_days(7u, 30), 7u);
  EXPECT_EQ(stats_retention_days(std::nullopt, 30), 30u);
  EXPECT_EQ(stats_retention_days(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(finite_or_none(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(finite_or_none(std::nan("")), std::nullopt);
  EXPECT_EQ(finite_or_none(50.0), 50.0);

  AgentStats s;
  s.timezone = "UTC";
  EXPECT_EQ(json::to_text(s),
            R"({"period":"days7","bucket":"day","timezone":"UTC","from_ms":0,"to_ms":0,"points":[],)"
            R"("totals":{"total":0,"resolved":0,"partial":0,"transferred":0,"no_result":0,)"
            R"("no_conversation":0,"error":0,"with_tool":0},"avg_duration_ms":null,"retention_days":null})");
  DashboardStats d;
  d.resolved_today_pct = 50.0;
  d.cost_today_usd = std::numeric_limits<double>::infinity();  // written as null
  d.calls_today_by_agent.push_back({"a1", 2, 1});
  EXPECT_EQ(json::to_text(d),
            R"({"agents_total":0,"agents_active":0,"numbers_total":0,"calls_live":0,"calls_today":0,)"
            R"("people_today":0,"calls_30d":0,"resolved_today_pct":50.0,"cost_today_usd":null,)"
            R"("cost_month_usd":null,"calls_today_by_agent":[{"agent_id":"a1","count":2,"people":1}]})");
}

TEST(StatsRecords, AssembledFrame) {
  StatsBuckets b = stats_buckets(nullptr, StatsPeriod::days7, CivilDate{2024, 9, 10});
  b.points[0].counts.total = 2;
  b.points[0].counts.resolved = 1;
  b.points[6].counts.total = 3;
  b.points[6].counts.with_tool = 1;
  const AgentStats s = agent_stats_assemble(StatsPeriod::days7, "UTC", b);
  EXPECT_EQ(s.from_ms, utc_ms(2024, 9, 4));
  EXPECT_EQ(s.to_ms, utc_ms(2024, 9, 11));
  EXPECT_EQ(s.totals.total, 5u);
  EXPECT_EQ(s.totals.resolved, 1u);
  EXPECT_EQ(s.totals.with_tool, 1u);
  EXPECT_EQ(s.points.size(), 7u);
}

TEST(StatsRecords, DateText) {
  EXPECT_EQ(civil_date_parse("2024-02-29"), (CivilDate{2024, 2, 29}));
  EXPECT_EQ(civil_date_parse("2023-02-29"), std::nullopt);
  EXPECT_EQ(civil_date_parse("2024-2-09"), std::nullopt);
  EXPECT_EQ(civil_date_text(CivilDate{987, 1, 2}), "0987-01-02");
}

}  // namespace
}  // namespace corvane
