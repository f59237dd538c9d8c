// The routing checks: the schedule in the application's time zone, the
// order of the decision, the forwarded-from number and the forwarding rules
// against a real database.
#include <gtest/gtest.h>

#include "db/agents.hpp"
#include "db/lock.hpp"
#include "db/migrations.hpp"
#include "db/numbers.hpp"
#include "db/open.hpp"
#include "base/log.hpp"
#include "telephony/routes/routing.hpp"

namespace corvane::telephony {
namespace {

using numbers::NumberRecord;
using numbers::Schedule;
using numbers::ScheduleInterval;

// 2026-01-05 was a Monday.
runtime::WallTime utc(int day_of_january, int hour, int minute) {
  using namespace std::chrono;
  // sys_days counts from the epoch with no zone attached, so the sum is a UTC instant: utc(4, 23,
  // 30) is Sunday 4 January 2026 at 23:30 UTC.
  return runtime::WallTime(sys_days(year(2026) / January / day_of_january)) + hours(hour) + minutes(minute);
}

// A default-constructed zone has the schedule read the instant as plain UTC, so cases that use it
// need no time zone data.
const AppTimeZone kUtc{};

TEST(RouteSchedule, IntervalHoldsItsStartAndNotItsEnd) {
  // Weekdays count from 0 for Monday and times are minutes after midnight: 540 is 9:00 and 1020 is
  // 17:00. The interval is half-open, so 16:59 (1019) is inside and 17:00 is already out.
  Schedule s{false, "", {ScheduleInterval{0, 540, 1020}}};
  struct Case {
    int day, hour, minute;
    bool open;
  } cases[] = {{5, 8, 59, false}, {5, 9, 0, true}, {5, 16, 59, true}, {5, 17, 0, false}, {6, 10, 0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(number_schedule_is_open(s, kUtc, utc(c.day, c.hour, c.minute)), c.open)
        << c.day << " " << c.hour << ":" << c.minute;
  }
  // always_on opens a schedule that has no interval; with the flag off, the same empty list is
  // closed at that minute.
  EXPECT_TRUE(number_schedule_is_open(Schedule{true, "", {}}, kUtc, utc(6, 3, 0)));
  EXPECT_FALSE(number_schedule_is_open(Schedule{false, "", {}}, kUtc, utc(6, 3, 0)));
}

TEST(RouteSchedule, TakesWeekdayAndMinuteInTheApplicationZone) {
  const AppTimeZone zone = timezone_resolve("Europe/Bucharest", std::nullopt);  // UTC+2 in winter
  // An unresolved zone would leave no shift to measure, so the test ends here.
  ASSERT_NE(zone.zone, nullptr);
  // Sunday 23:30 UTC is Monday 01:30 there.
  const runtime::WallTime sunday_night = utc(4, 23, 30);
  // One minute wide: 01:30 local is minute 90, so a wrong offset or a weekday taken in UTC would
  // miss it.
  EXPECT_TRUE(number_schedule_is_open(Schedule{false, "", {ScheduleInterval{0, 90, 91}}}, zone, sunday_night));
  // Covers the whole of Sunday (0 to 1440), yet it is closed because the local day has already
  // turned to Monday.
  EXPECT_FALSE(number_schedule_is_open(Schedule{false, "", {ScheduleInterval{6, 0, 1440}}}, zone, sunday_night));
  // The same instant read in UTC is still Sunday, minute 23 * 60 + 30 = 1410.
  EXPECT_TRUE(number_schedule_is_open(Schedule{false, "", {ScheduleInterval{6, 1410, 1411}}}, kUtc, sunday_night));
}

AgentRecord agent(std::string id, AgentStatus status) {
  AgentRecord a;
  a.id = std::move(id);
  a.input.name = "Ana";
  a.input.status = status;
  return a;
}

TEST(RouteDecide, FirstCheckThatAppliesDecides) {
  // No interval and always_on off: this number is closed at every hour. The copies below differ
  // from it only in the field they change, so the closing reason can be tied to that field.
  NumberRecord closed;
  closed.e164 = "+40311111111";
  closed.schedule = Schedule{false, "", {}};
  closed.fallback_number = "+40722222222";
  NumberRecord open = closed;
  open.schedule.always_on = true;
  NumberRecord blank_fallback = open;
  blank_fallback.fallback_number = "";
  const auto now = utc(5, 10, 0);
  const auto active = agent("a1", AgentStatus::active);
  const auto paused = agent("a1", AgentStatus::paused);

  // Rows stack several grounds for refusal to show which wins. The missing number beats the
  // switched-off answer, and the second row is switched off, closed and without an agent, yet
  // reports the switch.
  struct Case {
    std::optional<NumberRecord> number;
    std::optional<AgentRecord> agent;
    bool auto_answer;
    std::string_view reason;
    std::optional<std::string> fallback;
  } cases[] = {
      {std::nullopt, active, false, kRouteReasonNotImported, std::nullopt},
      {closed, std::nullopt, false, kRouteReasonAnswerOff, "+40722222222"},
      {closed, active, true, kRouteReasonClosed, "+40722222222"},
      {open, std::nullopt, true, kRouteReasonNoAgent, "+40722222222"},
      {open, paused, true, kRouteReasonPaused, "+40722222222"},
      {blank_fallback, paused, true, kRouteReasonPaused, std::nullopt},
  };
  for (const auto& c : cases) {
    const RouteDecision d = twilio_route_decide(c.number, c.agent, c.auto_answer, now, kUtc);
    ASSERT_FALSE(d.answered()) << c.reason;
    EXPECT_EQ(d.reason, c.reason);
    // An empty fallback text comes out as no fallback, so the caller of the decision never has a
    // blank number to dial.
    EXPECT_EQ(std::get<RouteRefuse>(d.outcome).fallback, c.fallback) << c.reason;
  }
  const RouteDecision yes = twilio_route_decide(open, active, true, now, kUtc);
  ASSERT_TRUE(yes.answered());
  EXPECT_EQ(yes.reason, "agent");
  EXPECT_EQ(std::get<RouteAnswer>(yes.outcome).agent.id, "a1");
}

TEST(RouteForwardedFrom, NormalisesAndDropsHiddenAndOwnNumbers) {
  NumberRecord n;
  n.e164 = "+40311111111";
  // The national form gains the country prefix: the leading 0 of 0722 123 456 gives way to +40 and
  // the spaces go.
  EXPECT_EQ(forwarded_from_resolve("0722 123 456", n, "+40311111111"), "+40722123456");
  EXPECT_EQ(forwarded_from_resolve("+40722123456", std::nullopt, "+40311111111"), "+40722123456");
  for (const char* hidden : {"anonymous", "Private", "ANONYMOUS", "restricted", ""}) {
    EXPECT_EQ(forwarded_from_resolve(hidden, n, "+40311111111"), std::nullopt) << hidden;
  }
  EXPECT_EQ(forwarded_from_resolve("0311111111", n, "+40311111111"), std::nullopt);  // own number
  // With "*" as the record's number, a comparison with the record alone can't catch the own
  // number; the dialled number in the third argument does.
  NumberRecord any = n;
  any.e164 = "*";
  EXPECT_EQ(forwarded_from_resolve("+40755555555", any, "+40755555555"), std::nullopt);  // the dialled one
  EXPECT_EQ(forwarded_from_resolve("12", n, "+40311111111"), std::nullopt);
}

// Each test gets a fresh in-memory database with four agents, whose id is also their name, and one
// imported number.
class RouteRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::db_open_memory(db::kSchemaVersion);
    ASSERT_TRUE(conn.ok());
    db_ = std::make_unique<db::DbLock>(std::move(conn).value());
    for (auto [id, status] : {std::pair{"def", AgentStatus::active}, std::pair{"rule", AgentStatus::active},
                              std::pair{"paused", AgentStatus::paused}, std::pair{"other", AgentStatus::active}}) {
      AgentInput input;
      input.name = id;
      input.status = status;
      ASSERT_TRUE(db::db_agent_insert_locked(*db_, id, input).ok());
    }
    // The inserts above take the DbLock itself; the guard is taken after them and lasts until
    // SetUp returns, before a test calls route().
    auto g = db_->lock();
    ASSERT_TRUE(g.ok());
    auto n = db::numbers_import_twilio(g->conn(), "PN11111111111111111111111111111111", "+40311111111", "");
    ASSERT_TRUE(n.ok());
    number_ = n.value();
    // Set on the copy only. forwarded_call_route takes the record as an argument, so tests change
    // number_ freely without writing it back.
    number_.agent_id = "def";
  }

  // Turns the chosen agent into its id, or "none" when no agent results. 1234 is the time stored
  // beside the remembered number.
  std::string route(const std::optional<std::string>& from) {
    auto a = forwarded_call_route(*db_, number_, from, 1234);
    return a ? a->id : "none";
  }

  std::unique_ptr<db::DbLock> db_;
  NumberRecord number_;
};

TEST_F(RouteRules, FirstMatchingRuleWinsAndBrokenRulesFallBack) {
  // Three rules share one number: the first has no agent and is skipped, the second wins, and the
  // third is never reached. The last two name an agent that doesn't exist and one that is paused.
  number_.forward_rules.rules = {{"+40722000001", ""}, {"+40722000001", "rule"}, {"+40722000001", "other"},
                                 {"+40722000002", "gone"}, {"+40722000003", "paused"}};
  EXPECT_EQ(route("+40722000001"), "rule");   // the empty agent never matches
  EXPECT_EQ(route(" 0722000001 "), "rule");   // trimmed, national form
  EXPECT_EQ(route("+40722000002"), "def");    // deleted agent
  EXPECT_EQ(route("+40722000003"), "def");    // paused agent
  EXPECT_EQ(route("+40722000009"), "def");    // no rule, no unknown agent
  number_.forward_rules.unknown_agent_id = "other";
  EXPECT_EQ(route("+40722000009"), "other");
  // A call with no forwarding number goes to the number's own agent, not to the one for unknown
  // numbers.
  EXPECT_EQ(route(std::nullopt), "def");
  number_.agent_id = "paused";
  EXPECT_EQ(route("+40722000003"), "paused");  // returned; the decision refuses it
  number_.agent_id.reset();
  // The rule matches but its agent is gone, and the number has no agent left. unknown_agent_id is
  // still "other" here, yet isn't used: it serves numbers that no rule lists.
  EXPECT_EQ(route("+40722000002"), "none");
}

TEST_F(RouteRules, RemembersTheForwardedNumberOnlyWhenThereIsOne) {
  // Called for its effect on the database; the row is read back because number_ is a copy that
  // route() doesn't refresh.
  route(std::nullopt);
  auto row = db::db_number_get(*db_, number_.id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->last_forwarded_from, std::nullopt);
  route("+40722000001");
  row = db::db_number_get(*db_, number_.id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->last_forwarded_from, "+40722000001");
  EXPECT_EQ(row->last_forwarded_at, 1234);
  // With no number record there is no rule and no agent to fall back on.
  EXPECT_EQ(forwarded_call_route(*db_, std::nullopt, "+40722000001", 1), std::nullopt);
}

}  // namespace
}  // namespace corvane::telephony
