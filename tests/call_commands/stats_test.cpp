// dashboard_stats, agent_stats and number_list: real calls only, the resolved
// share, buckets in the application time zone, and the numbers as stored.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <date/tz.h>

#include "call_commands/fixture.hpp"
#include "commands/calls/calls.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "util/datetime.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono;

// Exactly 24 hours in milliseconds, which is not the length of a local day when the clocks change.
constexpr std::int64_t kDay = 86'400'000;

// `locate_zone` throws for a name that the time zone database doesn't have.
AppTimeZone zone(const char* name) { return AppTimeZone{name, date::locate_zone(name), TimezoneSource::Chosen}; }

// Takes a UTC date and time. Local expectations are written through it too: midnight in Bucharest
// on 30 March 2025 is 22:00 UTC on 29 March.
std::int64_t utc_ms(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  auto t = date::sys_days{date::year{y} / m / d} + hours{h} + minutes{min};
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

class StatsCommands : public CallCommandsTest {
 protected:
  void SetUp() override {
    // The base goes first, because adding the agents needs the open database.
    CallCommandsTest::SetUp();
    add_agent("a1", "Ana");
    add_agent("a2", "Bianca", "paused");
  }
  json::Value dashboard(std::int64_t day_start, std::int64_t month_start) {
    // The doubled braces are fmt's escape for literal ones in the JSON.
    return parse(run("dashboard_stats", fmt::format(R"({{"day_start_ms":{},"month_start_ms":{}}})", day_start,
                                                    month_start)));
  }
  // The statistics of a1 at a fixed instant, as JSON.
  json::Value stats_at(StatsPeriod period, const AppTimeZone& tz, std::int64_t now) {
    // Called directly instead of through `run`, since the command takes neither a zone nor an
    // instant. Writing the result to text and reading it back gives the tests the same kind of
    // JSON value as an answer.
    auto s = commands::agent_stats(state(), "a1", period, tz, now);
    EXPECT_TRUE(s) << s.error().text();
    return s ? parse(json::to_text(*s)) : json::Value();
  }
  // The defaults give every call the same caller and a phone source, so a test names only what it
  // varies. Passing `nullopt` as `from` makes a call without a number.
  void call(const std::string& id, std::int64_t at, const std::string& status = "resolved",
            std::optional<std::string> outcome = std::nullopt, const std::string& source = "twilio",
            std::optional<std::string> from = "+40722000111") {
    add_call({.id = id, .started_at = at, .source = source, .status = status, .from = std::move(from),
              .agent_id = "a1", .outcome = std::move(outcome)});
  }
};

TEST_F(StatsCommands, EmptyDashboard) {
  // Removes the two agents added by `SetUp`. With no calls the counts are 0, while the share and
  // the costs are null, so "nothing to measure" stays distinct from zero.
  exec("DELETE FROM agents");
  EXPECT_EQ(run("dashboard_stats", R"({"day_start_ms":0,"month_start_ms":0})"),
            R"({"agents_total":0,"agents_active":0,"numbers_total":0,"calls_live":0,"calls_today":0,)"
            R"("people_today":0,"calls_30d":0,"resolved_today_pct":null,"cost_today_usd":null,)"
            R"("cost_month_usd":null,"calls_today_by_agent":[]})");
}

TEST_F(StatsCommands, DashboardCountsRealCallsOnly) {
  const std::int64_t now = now_ms();
  // The day starts one hour ago instead of at midnight, so the calls of the last minute fall
  // inside it whatever the time of the run.
  const std::int64_t today = now - 3'600'000;
  const std::int64_t month = now - 10 * kDay;
  call("resolved", now - 60'000, "resolved");                       // resolved without a verdict
  call("partial", now - 50'000, "hangup", "partial", "sip", "+40733000222");
  call("live", now - 40'000, "live", std::nullopt, "twilio", std::nullopt);
  // Two days back: outside today, but inside the month that starts ten days ago, so its 0.25 shows
  // up only in the monthly cost. The 40-day-old call falls outside the 30 days as well.
  call("yesterday", now - 2 * kDay, "resolved", "achieved");
  call("old", now - 40 * kDay, "error");
  exec("UPDATE calls SET cost_usd = 0.25 WHERE id IN ('resolved', 'yesterday')");
  // Test calls, live or not, change nothing.
  call("t_live", now - 30'000, "live", std::nullopt, "test_voice");
  call("t_chat", now - 20'000, "resolved", "achieved", "test_chat");
  // The underscore in LIKE matches any character, so this reaches every id that starts with t and
  // has at least one more character; here only the test calls do. A cost of 9 would stand out in
  // either sum.
  exec("UPDATE calls SET cost_usd = 9 WHERE id LIKE 't_%'");
  exec("INSERT INTO numbers (id, provider, sid, e164, status, created_at, updated_at) "
       "VALUES ('n1', 'twilio', 'PN1', '+40312000000', 'unassigned', 1, 1)");

  const json::Value d = dashboard(today, month);
  EXPECT_EQ(d["agents_total"], 2);
  EXPECT_EQ(d["agents_active"], 1);
  EXPECT_EQ(d["numbers_total"], 1);
  EXPECT_EQ(d["calls_live"], 1);
  EXPECT_EQ(d["calls_today"], 3);  // the live call counts today
  EXPECT_EQ(d["people_today"], 3);  // two keys and one call without a number
  // `resolved`, `partial`, `live` and `yesterday`.
  EXPECT_EQ(d["calls_30d"], 4);
  // One resolved call out of two finished ones; `partial` counts in the whole but not as resolved.
  EXPECT_EQ(d["resolved_today_pct"], 50.0);  // the live call is not in the share
  EXPECT_EQ(d["cost_today_usd"], 0.25);
  EXPECT_EQ(d["cost_month_usd"], 0.5);
  EXPECT_EQ(d["calls_today_by_agent"], parse(R"([{"agent_id":"a1","count":3,"people":3}])"));

  // A start after every call: nothing today, no share, no cost.
  const json::Value later = dashboard(now + kDay, now + kDay);
  EXPECT_EQ(later["calls_today"], 0);
  EXPECT_TRUE(later["resolved_today_pct"].is_null());
  EXPECT_TRUE(later["cost_today_usd"].is_null());
  // Live calls are counted whatever the start of the day.
  EXPECT_EQ(later["calls_live"], 1);
}

TEST_F(StatsCommands, AgentStatsOfTheLastSevenDays) {
  const std::int64_t now = now_ms();
  call("live", now - 1000, "live");
  call("test", now - 1000, "resolved", std::nullopt, "test_voice");
  const json::Value s = parse(run("agent_stats", R"({"agent_id":"a1","period":"days7"})"));
  EXPECT_EQ(s["period"], "days7");
  EXPECT_EQ(s["bucket"], "day");
  ASSERT_EQ(s["points"].size(), 7u);
  // The last of the seven buckets is the current day: it starts at or before `now` and ends after
  // it.
  EXPECT_LE(s["points"][6]["start_ms"].get<std::int64_t>(), now);
  EXPECT_GT(s["points"][6]["end_ms"].get<std::int64_t>(), now);
  EXPECT_EQ(s["totals"]["total"], 0);  // live and test calls never count
  EXPECT_TRUE(s["avg_duration_ms"].is_null());
  EXPECT_EQ(s["retention_days"], 30);
  // The command itself uses the application's time zone, unlike `stats_at`, which passes one in.
  EXPECT_EQ(s["timezone"], timezone_current().name);

  EXPECT_EQ(run("agent_stats", R"({"agent_id":"x","period":"days7"})"),
            R"({"code":"not_found","message":"The agent doesn't exist."})");
  EXPECT_EQ(parse(run("agent_stats", R"({"agent_id":"a1","period":"week"})"))["code"], "invalid_input");
}

// The same agent gets ever older calls, and the bucket widens with the span back to the first one:
// 10 days give days, 200 days weeks, and three years months.
TEST_F(StatsCommands, AllPeriodChoosesDaysWeeksOrMonths) {
  const AppTimeZone tz = zone("Europe/Bucharest");
  const std::int64_t now = utc_ms(2025, 6, 18, 9);  // a Wednesday
  call("d10", now - 10 * kDay);
  json::Value s = stats_at(StatsPeriod::all, tz, now);
  EXPECT_EQ(s["bucket"], "day");
  // From 8 to 18 June, both ends included, hence 11 buckets for a call 10 days old.
  EXPECT_EQ(s["points"].size(), 11u);
  EXPECT_EQ(s["totals"]["total"], 1);

  call("d200", now - 200 * kDay);
  s = stats_at(StatsPeriod::all, tz, now);
  EXPECT_EQ(s["bucket"], "week");
  // The start has to be turned into local time before its weekday is read, since local Monday
  // midnight is still Sunday in UTC. The call itself was on Saturday, 30 November 2024, so a range
  // starting on the call's own day would fail.
  const auto first_week = date::make_zoned(tz.zone, date::sys_time<milliseconds>{milliseconds{s["from_ms"]}});
  EXPECT_EQ(date::weekday{date::floor<date::days>(first_week.get_local_time())}, date::Monday);
  EXPECT_EQ(s["totals"]["total"], 2);

  // 1095 days back is 19 June 2022, because of the leap day in 2024. The range still begins at the
  // start of that month.
  call("y3", now - 3 * 365 * kDay);
  s = stats_at(StatsPeriod::all, tz, now);
  EXPECT_EQ(s["bucket"], "month");
  EXPECT_EQ(s["from_ms"], utc_ms(2022, 5, 31, 21));  // 1 June 2022, local midnight
  EXPECT_EQ(s["totals"]["total"], 3);
  EXPECT_EQ(s["to_ms"], s["points"].back()["end_ms"]);
}

// Europe/Bucharest: summer time from 30 March 2025 (a 23-hour day), winter
// time from 26 October 2025 (a 25-hour day).
TEST_F(StatsCommands, DaylightSavingDaysLast23And25Hours) {
  const AppTimeZone tz = zone("Europe/Bucharest");
  call("spring", utc_ms(2025, 3, 30, 20, 30));  // 23:30 local on the short day
  json::Value s = stats_at(StatsPeriod::days7, tz, utc_ms(2025, 4, 2, 10));
  // Seven days ending on 2 April put 30 March at index 3. The reference points into `s`, so it
  // must not be used once `s` is assigned again below.
  const json::Value& spring = s["points"][3];
  EXPECT_EQ(spring["start_ms"], utc_ms(2025, 3, 29, 22));
  EXPECT_EQ(spring["end_ms"].get<std::int64_t>() - spring["start_ms"].get<std::int64_t>(), 23 * 3'600'000);
  EXPECT_EQ(spring["counts"]["total"], 1);

  // The long day runs from 21:00 UTC on the 25th to 22:00 UTC on the 26th. A day of fixed 24 hours
  // would end at 21:00 and push this call into the next one.
  call("autumn", utc_ms(2025, 10, 26, 21, 30));  // 23:30 local on the long day
  s = stats_at(StatsPeriod::days7, tz, utc_ms(2025, 10, 28, 10));
  const json::Value& autumn = s["points"][4];
  EXPECT_EQ(autumn["start_ms"], utc_ms(2025, 10, 25, 21));
  EXPECT_EQ(autumn["end_ms"].get<std::int64_t>() - autumn["start_ms"].get<std::int64_t>(), 25 * 3'600'000);
  EXPECT_EQ(autumn["counts"]["total"], 1);
}

// A hang-up without turns is `no_conversation`, and one where the caller spoke is `no_result`.
// Those two and the two transfers add up to the total of 4. `with_tool` is a separate count across
// them: the transfer tool alone doesn't raise it, so its 1 comes from the step stored after the
// call.
TEST_F(StatsCommands, ConversationsToolsAndRetention) {
  const AppTimeZone tz = zone("Europe/Bucharest");
  const std::int64_t now = utc_ms(2025, 6, 18, 9);
  call("silent", now - 1000, "hangup");
  call("talked", now - 1000, "hangup");
  add_turn("talked", 0, "Alo", "caller");
  call("transfer_only", now - 1000, "transferred");
  add_turn("transfer_only", 0, "", "tool", R"({"tool_name":"transfera_apelul","tool_ok":1})");
  call("after_call", now - 1000, "transferred");
  add_turn("after_call", 0, "", "tool", R"({"tool_name":"transfera_apelul","tool_ok":1})");
  exec("INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) "
       "VALUES ('after_call', 1, 0, 'crm', 'succeeded', 0)");
  const json::Value s = stats_at(StatsPeriod::days7, tz, now);
  EXPECT_EQ(s["totals"], parse(R"({"total":4,"resolved":0,"partial":0,"transferred":2,"no_result":1,)"
                               R"("no_conversation":1,"error":0,"with_tool":1})"));

  // The agent was added without privacy settings, and 30 days is what it then reports. A stored 0
  // is reported as null, other values as they are.
  EXPECT_EQ(s["retention_days"], 30);
  exec(R"(UPDATE agents SET privacy = '{"retention_days":0}' WHERE id = 'a1')");
  EXPECT_TRUE(stats_at(StatsPeriod::days7, tz, now)["retention_days"].is_null());
  exec(R"(UPDATE agents SET privacy = '{"retention_days":12}' WHERE id = 'a1')");
  EXPECT_EQ(stats_at(StatsPeriod::days7, tz, now)["retention_days"], 12);
}

TEST_F(StatsCommands, NumberListAsStoredOldestFirst) {
  EXPECT_EQ(run("number_list", "{}"), "[]");
  // The newer number is inserted first, so the expected order can only come from `created_at`, not
  // from the order of insertion.
  exec("INSERT INTO numbers (id, provider, sid, e164, label, status, created_at, updated_at) VALUES "
       "('n2', 'twilio', 'PN2', '+40312000002', 'Sediu', 'unassigned', 20, 20), "
       "('n1', 'twilio', 'PN1', '+40312000001', '', 'unassigned', 10, 10)");
  set_mask_numbers(true);  // the business's own numbers are never masked
  const json::Value list = parse(run("number_list", "{}"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "n1");
  EXPECT_EQ(list[0]["e164"], "+40312000001");
  EXPECT_EQ(list[1]["label"], "Sediu");
}

}  // namespace
}  // namespace corvane::testing
