// Agent statistics over a seeded database: bars in the application time
// zone across daylight-saving changes, counts by result, and which calls
// count at all.
#include <gtest/gtest.h>

#include <date/tz.h>

#include "db/agent_stats.hpp"
#include "db/agents.hpp"
#include "json/record.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane::db::testing {
namespace {

using namespace std::chrono;

// An unknown name makes locate_zone throw, so a missing zone database fails the test here and not
// in a later comparison.
AppTimeZone zone(const char* name) { return AppTimeZone{name, date::locate_zone(name), TimezoneSource::Chosen}; }

// Milliseconds of a UTC date and time.
std::int64_t utc_ms(int y, unsigned m, unsigned d, int h = 0, int min = 0) {
  // Expected instants are written in UTC, so they don't depend on the time zone arithmetic under
  // test.
  auto t = date::sys_days{date::year{y} / m / d} + hours{h} + minutes{min};
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// Adds two agents and short writers for calls and their turns; statistics are always asked for a1,
// so rows of a2 serve to show what must be left out. The writers insert with plain SQL, which lets
// a test choose any mix of status, outcome and source.
class AgentStatsDb : public AgentDb {
 protected:
  void SetUp() override {
    AgentDb::SetUp();
    ASSERT_TRUE(agents_insert(conn_, "a1", agent_minimal("Ana")).ok());
    ASSERT_TRUE(agents_insert(conn_, "a2", agent_minimal("Bianca")).ok());
  }
  // The defaults describe a Twilio call of a1 that ended as resolved, with no outcome, duration or
  // latency. A null pointer is stored as NULL, and that matters: without an outcome the status
  // decides how the call is counted.
  void call(const std::string& id, std::int64_t started, const std::string& status = "resolved",
            const char* outcome = nullptr, const std::string& source = "twilio",
            std::optional<std::int64_t> duration = std::nullopt, const std::string& agent = "a1",
            const char* latency = nullptr) {
    auto st = conn_.execute("INSERT INTO calls (id, agent_id, source, status, started_at, duration_ms, outcome, latency) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                            id, agent, source, status, started, duration,
                            outcome ? std::optional<std::string>(outcome) : std::nullopt,
                            latency ? std::optional<std::string>(latency) : std::nullopt);
    ASSERT_TRUE(st.ok()) << st.error().text();
  }
  // Turns point to the call's internal key, looked up here from its text id, so the call has to be
  // inserted first.
  void turn(const std::string& call_id, int idx, const std::string& role, const std::string& meta = "{}") {
    auto st = conn_.execute("INSERT INTO call_turns (call_key, idx, role, text, at_ms, meta) VALUES ((SELECT key FROM calls WHERE id = ?1), ?2, ?3, '', 0, ?4)",
                            call_id, idx, role, meta);
    ASSERT_TRUE(st.ok()) << st.error().text();
  }
  // The current time is a parameter, which keeps the bars the same whenever the test runs. After a
  // failure it returns statistics without points, so callers check the number of points before
  // indexing.
  AgentStats stats(StatsPeriod period, const AppTimeZone& tz, std::int64_t now) {
    auto r = agent_stats_query(conn_, "a1", period, tz, now);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : AgentStats{};
  }
};

TEST_F(AgentStatsDb, AnAgentWithoutCallsHasSevenEmptyDays) {
  const AppTimeZone tz = zone("Europe/Bucharest");
  const std::int64_t now = utc_ms(2024, 6, 15, 9);
  // With no calls there is no first call to start from, and the whole history falls back to the
  // same seven days.
  for (StatsPeriod p : {StatsPeriod::days7, StatsPeriod::all}) {
    AgentStats s = stats(p, tz, now);
    ASSERT_EQ(s.points.size(), 7u);
    EXPECT_EQ(s.bucket, StatsBucket::day);
    EXPECT_EQ(s.totals, StatsCounts{});
    EXPECT_EQ(s.avg_duration_ms, std::nullopt);
    EXPECT_EQ(s.timezone, "Europe/Bucharest");
    // The seven days include today: June 9th to 15th, from local midnight on the 9th to local
    // midnight on the 16th.
    EXPECT_EQ(s.from_ms, utc_ms(2024, 6, 8, 21));  // local midnight, UTC+3
    EXPECT_EQ(s.to_ms, utc_ms(2024, 6, 15, 21));
  }
  EXPECT_EQ(stats(StatsPeriod::days30, tz, now).points.size(), 30u);
}

// Europe/Bucharest moves to summer time on 2024-03-31 at 03:00: that day
// lasts 23 hours, and calls on either side of the change land in it.
TEST_F(AgentStatsDb, DaysAcrossTheSpringChange) {
  const AppTimeZone tz = zone("Europe/Bucharest");
  call("before", utc_ms(2024, 3, 30, 22, 30));  // 00:30 local, UTC+2
  call("after", utc_ms(2024, 3, 31, 20, 30));   // 23:30 local, UTC+3
  call("next", utc_ms(2024, 3, 31, 21, 0));     // 00:00 of April 1st: the next bar
  // Now is April 2nd, so the bars run from March 27th to April 2nd; index 4 is March 31st and
  // index 5 is April 1st.
  AgentStats s = stats(StatsPeriod::days7, tz, utc_ms(2024, 4, 2, 10));
  ASSERT_EQ(s.points.size(), 7u);
  const StatsPoint& change = s.points[4];
  EXPECT_EQ(change.start_ms, utc_ms(2024, 3, 30, 22));
  EXPECT_EQ(change.end_ms, utc_ms(2024, 3, 31, 21));
  EXPECT_EQ(change.end_ms - change.start_ms, 23 * 3600 * 1000);
  EXPECT_EQ(change.counts.total, 2u);
  EXPECT_EQ(s.points[5].counts.total, 1u);
  // The end of a bar is the start of the next, with the end not included: the call at exactly
  // 00:00 counts only in the later bar.
  for (std::size_t i = 1; i < s.points.size(); ++i) EXPECT_EQ(s.points[i].start_ms, s.points[i - 1].end_ms);
}

// America/Santiago skipped midnight on 2024-09-08: that day's bar starts at 01:00.
TEST_F(AgentStatsDb, ADayWithoutMidnightStartsAtOne) {
  const AppTimeZone tz = zone("America/Santiago");
  call("late", utc_ms(2024, 9, 8, 3, 59));  // 23:59 on the 7th, UTC-4
  call("early", utc_ms(2024, 9, 8, 4, 0));  // 01:00 on the 8th, UTC-3
  // The bars run from September 4th to 10th, which puts the 8th at index 4.
  AgentStats s = stats(StatsPeriod::days7, tz, utc_ms(2024, 9, 10, 15));
  ASSERT_EQ(s.points.size(), 7u);
  EXPECT_EQ(s.points[4].start_ms, utc_ms(2024, 9, 8, 4));
  // The 7th ends at the instant the 8th starts, so the skipped hour leaves neither a hole nor an
  // overlap between the bars.
  EXPECT_EQ(s.points[3].end_ms, s.points[4].start_ms);
  EXPECT_EQ(s.points[3].counts.total, 1u);
  EXPECT_EQ(s.points[4].counts.total, 1u);
}

// Pacific/Apia skipped 2011-12-30: the 29th ended at 24:00 UTC-10 and the
// 31st began at once at UTC+14. No bar stands for the 30th; the 29th keeps
// its 24 hours and the 31st starts where the gap ends.
TEST_F(AgentStatsDb, ADayTheZoneSkippedHasNoBarOfItsOwn) {
  const AppTimeZone tz = zone("Pacific/Apia");
  const std::int64_t gap_end = utc_ms(2011, 12, 30, 10);
  call("late", gap_end - 60000);  // 23:59 on the 29th
  call("early", gap_end);         // 00:00 on the 31st
  const std::int64_t now = utc_ms(2012, 1, 2, 1);  // 15:00 on 2012-01-02
  auto local = [&](std::int64_t ms) {
    return date::make_zoned(tz.zone, date::sys_time<milliseconds>{milliseconds{ms}}).get_local_time();
  };
  // First calendar day of each period, counting back from January 2nd with that day included:
  // seven days reach December 27th, thirty reach December 4th, and three months reach October 3rd.
  const struct {
    StatsPeriod period;
    date::local_days first;
  } cases[] = {
      {StatsPeriod::days7, date::local_days{date::year{2011} / 12 / 27}},
      {StatsPeriod::days30, date::local_days{date::year{2011} / 12 / 4}},
      {StatsPeriod::months3, date::local_days{date::year{2011} / 10 / 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(json::enum_text(c.period)));
    AgentStats s = stats(c.period, tz, now);
    // The difference in days leaves out one end of the period, which makes up for the missing
    // 30th. For seven days, January 2nd minus December 27th is 6, the number of bars expected.
    const date::local_days today{date::year{2012} / 1 / 2};
    // Every calendar day of the period but the 30th.
    ASSERT_EQ(s.points.size(), static_cast<std::size_t>((today - c.first).count()));
    date::local_days day = c.first;
    for (std::size_t i = 0; i < s.points.size(); ++i, day += date::days{1}) {
      // The calendar day advances with the bar index, except here, where it steps over the 30th to
      // stay in line with the bars.
      if (day == date::local_days{date::year{2011} / 12 / 30}) day += date::days{1};
      const StatsPoint& p = s.points[i];
      EXPECT_EQ(local(p.start_ms), day) << i;  // local midnight
      if (i > 0) EXPECT_EQ(p.start_ms, s.points[i - 1].end_ms) << i;
      // The two calls lie one minute apart across the gap, so each neighbouring day must hold
      // exactly one and every other bar none.
      const bool gap_side = day == date::local_days{date::year{2011} / 12 / 29} ||
                            day == date::local_days{date::year{2011} / 12 / 31};
      EXPECT_EQ(p.counts.total, gap_side ? 1u : 0u) << i;
      if (day == date::local_days{date::year{2011} / 12 / 29}) {
        EXPECT_EQ(p.end_ms, gap_end);
        EXPECT_EQ(p.end_ms - p.start_ms, 24 * 3600 * 1000);
      }
      if (day == date::local_days{date::year{2011} / 12 / 31}) EXPECT_EQ(p.start_ms, gap_end);
    }
    EXPECT_EQ(s.totals.total, 2u);
  }
}

TEST_F(AgentStatsDb, CountsByResult) {
  const AppTimeZone tz = zone("Europe/Bucharest");
  const std::int64_t day = utc_ms(2024, 6, 14, 8);
  call("resolved", day, "resolved", nullptr, "twilio", 60000);
  // Counted both as resolved, by its outcome, and as transferred, by its status. The groups
  // therefore overlap: they add up to 14 for 13 calls.
  call("achieved_transferred", day, "transferred", "achieved", "sip", 30000);
  call("partial", day, "hangup", "partial");
  call("hangup_silent", day, "hangup");                       // no caller turn, no stt time
  // A hangup without an outcome is split by whether the caller spoke. The caller turn below moves
  // this one from no_conversation to no_result.
  call("hangup_talk", day, "hangup");
  turn("hangup_talk", 0, "caller");
  // No caller turn was stored, but a recorded stt_ms is enough to count as a conversation.
  call("hangup_stt", day, "hangup", nullptr, "twilio", std::nullopt, "a1", R"({"stt_ms":120,"switches":[]})");
  call("not_achieved", day, "resolved", "not_achieved");
  call("no_conv", day, "resolved", "no_conversation");
  call("error", day, "error");
  call("tool", day, "resolved");
  turn("tool", 0, "tool", R"({"tool_name":"rezervare","tool_ok":1})");
  // Both tools succeeded, yet these names are built in and don't count as using a tool.
  call("builtin_tools", day, "resolved");
  turn("builtin_tools", 0, "tool", R"({"tool_name":"inchide_apelul","tool_ok":1})");
  turn("builtin_tools", 1, "tool", R"({"tool_name":"memorie_apelant","tool_ok":1})");
  // A tool that ran and failed doesn't count either.
  call("failed_tool", day, "resolved");
  turn("failed_tool", 0, "tool", R"({"tool_name":"rezervare","tool_ok":0})");
  // This call has no tool turn; the after-call step that succeeded is what makes it the second
  // call in with_tool.
  call("after_call", day, "resolved");
  exec(conn_, "INSERT INTO after_call_steps (call_id, run, idx, tool, status, started_at) "
              "VALUES ('after_call', 1, 0, 'x', 'succeeded', 0)");
  // Never counted: live, tests, another agent.
  call("live", day, "live");
  call("test", day, "resolved", nullptr, "test_voice");
  call("chat", day, "resolved", nullptr, "test_chat");
  call("other", day, "resolved", nullptr, "twilio", std::nullopt, "a2");

  AgentStats s = stats(StatsPeriod::days7, tz, day);
  const StatsCounts want{.total = 13,
                         .resolved = 6,  // resolved, achieved_transferred, tool, builtin, failed_tool, after_call
                         .partial = 1,
                         .transferred = 1,
                         .no_result = 3,  // hangup_talk, hangup_stt, not_achieved
                         .no_conversation = 2,
                         .error = 1,
                         .with_tool = 2};
  // All the calls start on the current local day, so the last bar alone must equal the totals.
  EXPECT_EQ(s.points.back().counts, want);
  EXPECT_EQ(s.totals, want);
  ASSERT_TRUE(s.avg_duration_ms);
  // Only two calls have a duration, so the average is (60000 + 30000) / 2; the calls without one
  // aren't taken as zero.
  EXPECT_DOUBLE_EQ(*s.avg_duration_ms, 45000.0);
}

TEST_F(AgentStatsDb, LongerPeriodsChooseWeeksAndMonths) {
  const AppTimeZone tz = zone("Europe/Bucharest");
  const std::int64_t now = utc_ms(2024, 6, 15, 9);  // a Saturday
  AgentStats year = stats(StatsPeriod::months12, tz, now);
  EXPECT_EQ(year.bucket, StatsBucket::week);
  const auto first = date::make_zoned(tz.zone, date::sys_time<milliseconds>{milliseconds{year.from_ms}});
  // Weekly bars start on Monday in local time, so the start is converted to the zone before its
  // weekday is taken.
  EXPECT_EQ(date::weekday{date::floor<date::days>(first.get_local_time())}, date::Monday);
  // The last bar must contain the present moment, although its week isn't over.
  EXPECT_LE(year.points.back().start_ms, now);
  EXPECT_GT(year.to_ms, now);

  // The LL suffix is needed because 100 days in milliseconds, 8,640,000,000, don't fit in a 32-bit
  // int. A history of this length is shown by week.
  call("old", now - 100LL * 86400000);
  AgentStats weekly = stats(StatsPeriod::all, tz, now);
  EXPECT_EQ(weekly.bucket, StatsBucket::week);
  EXPECT_EQ(weekly.totals.total, 1u);

  // The older call stretches the history enough to switch to months, and the first bar opens at
  // the start of its month, not on July 20th. The call from the weekly check is still there, hence
  // two in total.
  call("older", utc_ms(2022, 7, 20, 12));  // about 700 days back
  AgentStats monthly = stats(StatsPeriod::all, tz, now);
  EXPECT_EQ(monthly.bucket, StatsBucket::month);
  EXPECT_EQ(monthly.from_ms, utc_ms(2022, 6, 30, 21));  // July 1st, local midnight
  EXPECT_EQ(monthly.totals.total, 2u);
}

TEST_F(AgentStatsDb, WrapperChecksTheAgentAndFillsRetention) {
  DbLock lock(std::move(conn_));
  const AppTimeZone tz = zone("Europe/Bucharest");
  EXPECT_EQ(db_agent_stats_at(lock, "nope", StatsPeriod::days7, 30, tz, utc_ms(2024, 6, 1)).error().code,
            "not_found");
  EXPECT_EQ(db_agent_stats_at(lock, "a1", StatsPeriod::days7, 30, tz, utc_ms(2024, 6, 1))->retention_days, 30u);
  // A general retention of 0 reads as no limit, so the field stays empty.
  EXPECT_EQ(db_agent_stats_at(lock, "a1", StatsPeriod::days7, 0, tz, utc_ms(2024, 6, 1))->retention_days,
            std::nullopt);
  // The agent's own 7 days take precedence over the general 30 passed below.
  AgentInput own = agent_minimal("Ana");
  own.privacy.retention_days = 7;
  ASSERT_TRUE(db_agent_update_locked(lock, "a1", own).ok());
  EXPECT_EQ(db_agent_stats_at(lock, "a1", StatsPeriod::days7, 30, tz, utc_ms(2024, 6, 1))->retention_days, 7u);
  // This variant takes neither a zone nor a time, so only its success is checked and no bar is
  // compared.
  EXPECT_TRUE(db_agent_stats(lock, "a1", StatsPeriod::days30, 0).ok());
}

}  // namespace
}  // namespace corvane::db::testing
