// The retention pass and its hourly task: the agents' own periods, the
// global period, the test-call rule with its grace day, live calls, and a
// pass that finds nothing.
#include <gtest/gtest.h>

#include <thread>

#include "call_deletion/deletion_fixture.hpp"
#include "db/carrier_call_sids.hpp"
#include "db/module_keys.hpp"
#include "base/log.hpp"
#include "retention/pass.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
// Times here are in milliseconds: 24 * 3,600,000 = 86,400,000.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kHour = 3'600'000;
// A fixed present, so that the age of a call in these tests does not depend on the machine's
// clock.
constexpr std::int64_t kNow = 1'800'000'000'000;

class RetentionPassTest : public DeletionTest {
 protected:
  // Changes two fields of the settings in force and saves the whole set. A failed ASSERT here ends
  // only this helper, and the test goes on.
  void settings(std::uint32_t days, TestRetention tests) {
    Settings s = app_state_settings(state());
    s.retention_days = days;
    s.test_retention = tests;
    ASSERT_TRUE(app_state_save_settings(state(), s));
  }
  // With nullopt the agent gets no period of its own and its calls follow the global one; 0 is a
  // real value and keeps them for ever.
  void agent_rule(const std::string& id, std::optional<std::uint32_t> days) {
    add_agent(id, id);
    if (days) exec("UPDATE agents SET privacy = json_object('retention_days', ?2) WHERE id = ?1", {id, std::int64_t{*days}});
  }
  // Plants the start of the test-call rule, which the grace day counts from. Without it the first
  // pass under such a rule stores its own time as the start.
  void tests_since(std::int64_t at) {
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
         {std::string(db::keys::kTestsSince), std::to_string(at)});
  }
  // Returns how many calls the pass deleted. A failed pass also gives 0, but is already recorded
  // as a test failure, so a test that expects 0 cannot pass by it.
  std::uint64_t pass(std::int64_t now = kNow) {
    auto r = retention::retention_pass(state(), now);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : 0;
  }
};

TEST_F(RetentionPassTest, AgentRulesOverrideTheGlobalPeriodAndAgentlessCallsFollowIt) {
  settings(7, TestRetention::keep);
  agent_rule("agentA", 0);
  agent_rule("agentB", 365);
  agent_rule("agentC", std::nullopt);
  add_call({.id = "a0000100", .started_at = kNow - 100 * kDay, .agent_id = "agentA"});
  add_call({.id = "b0000100", .started_at = kNow - 100 * kDay, .agent_id = "agentB"});
  add_call({.id = "b0000400", .started_at = kNow - 400 * kDay, .agent_id = "agentB"});
  add_call({.id = "c0000010", .started_at = kNow - 10 * kDay, .agent_id = "agentC"});
  add_call({.id = "n0000010", .started_at = kNow - 10 * kDay});
  add_call({.id = "n0000003", .started_at = kNow - 3 * kDay});
  add_call({.id = "live0010", .started_at = kNow - 10 * kDay, .status = "live"});
  // The three are b0000400 (400 days against 365), c0000010 and n0000010 (10 against the global
  // 7). The live call is as old as these two and stays.
  EXPECT_EQ(pass(), 3u);
  EXPECT_EQ(ids(), "a0000100,b0000100,live0010,n0000003");
  EXPECT_EQ(pass(), 0u);
}

TEST_F(RetentionPassTest, AGlobalPeriodOf0KeepsEveryCallButAnAgentOf7StillLosesItsOldOnes) {
  settings(0, TestRetention::day);
  // The rule is two days old, so its grace day is over and test0002 goes at 2 days, though its
  // agent keeps calls for 7.
  tests_since(kNow - 2 * kDay);
  agent_rule("agent07", 7);
  add_call({.id = "old00001", .started_at = kNow - 3000 * kDay});
  add_call({.id = "agnt0008", .started_at = kNow - 8 * kDay, .agent_id = "agent07"});
  add_call({.id = "agnt0006", .started_at = kNow - 6 * kDay, .agent_id = "agent07"});
  add_call({.id = "test0002", .started_at = kNow - 2 * kDay, .source = "test_voice", .agent_id = "agent07"});
  EXPECT_EQ(pass(), 2u);
  EXPECT_EQ(ids(), "agnt0006,old00001");
}

// The carrier call ids the voice webhook answered stay as long as a call
// may: the longest period of all, none going while anything keeps calls
// for ever.
TEST_F(RetentionPassTest, AnsweredCarrierCallIdsStayAsLongAsAnyCall) {
  settings(7, TestRetention::keep);
  agent_rule("agent30", 30);
  const auto answered = [&](const std::string& sid, std::int64_t at) {
    ASSERT_TRUE(db::carrier_call_sid_record(*state().db, sid, at).ok());
  };
  const auto known = [&](const std::string& sid) {
    auto k = db::carrier_call_sid_known(*state().db, sid);
    EXPECT_TRUE(k.ok());
    return k.ok() && *k;
  };
  answered("CA31", kNow - 31 * kDay);
  answered("CA29", kNow - 29 * kDay);
  answered("CA01", kNow - 25 * kHour);
  pass();
  // The longest period is the agent's 30 days, not the global 7: 31 days is past it, 29 is not.
  EXPECT_FALSE(known("CA31"));
  EXPECT_TRUE(known("CA29"));
  EXPECT_TRUE(known("CA01"));
  // One agent that keeps its calls for ever is enough to hold every id, even one 400 days old.
  agent_rule("agent00", 0);
  answered("CA400", kNow - 400 * kDay);
  pass();
  EXPECT_TRUE(known("CA400"));
  // The roles swap before the next pass: the agent now has 30 days and the global 0 alone holds
  // the id.
  settings(0, TestRetention::keep);
  exec("UPDATE agents SET privacy = json_object('retention_days', 30) WHERE id = 'agent00'");
  pass();
  EXPECT_TRUE(known("CA400"));
}

TEST_F(RetentionPassTest, TheDayRuleWaitsOutItsGraceDay) {
  settings(0, TestRetention::day);
  add_call({.id = "test0001", .started_at = kNow - 3 * kDay, .source = "test_chat"});
  // The first pass stores the rule's start.
  EXPECT_EQ(pass(), 0u);
  EXPECT_EQ(pass(kNow + kDay - 1), 0u);
  // The bound is inclusive: one millisecond earlier the call stayed, a full day after the stored
  // start it goes.
  EXPECT_EQ(pass(kNow + kDay), 1u);
}

TEST_F(RetentionPassTest, TheDiscardRuleTakesNewTestCallsAnHourAfterTheyEndAndOldOnesAfterTheGraceDay) {
  settings(0, TestRetention::discard);
  tests_since(kNow);
  add_call({.id = "before01", .started_at = kNow - kHour * 5, .source = "test_voice", .ended_at = kNow - kHour * 4});
  add_call({.id = "after001", .started_at = kNow + 1000, .source = "test_voice", .ended_at = kNow + 2000});
  add_call({.id = "phone001", .started_at = kNow - kHour * 5, .ended_at = kNow - kHour * 4});
  // after001 ended at kNow + 2000, so only 3,598,000 ms have passed since. before01 ended five
  // hours ago, but before the rule began, so it has the grace day.
  EXPECT_EQ(pass(kNow + kHour), 0u);
  EXPECT_EQ(pass(kNow + kHour + 2001), 1u);
  EXPECT_EQ(ids(), "before01,phone001");
  EXPECT_EQ(pass(kNow + kDay), 1u);
  EXPECT_EQ(ids(), "phone001");
}

TEST_F(RetentionPassTest, APassThatDeletesNothingTouchesNothing) {
  settings(30, TestRetention::day);
  add_call({.id = "live0001", .started_at = kNow - 400 * kDay, .status = "live"});
  // A recording without a call, and a log line naming one: leftovers that a pass with no call to
  // delete must leave alone.
  write_bytes(rec("orphan.wav"), 10);
  write_text(state().dirs.logs / "a.log", "live0001\n");
  const auto before = fs::last_write_time(state().dirs.logs / "a.log");
  // Starts after the setup, so it holds only what the pass itself logs.
  log::Capture capture;
  EXPECT_EQ(pass(), 0u);
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(fs::exists(rec("orphan.wav")));
  EXPECT_EQ(fs::last_write_time(state().dirs.logs / "a.log"), before);
  EXPECT_EQ(ids(), "live0001");
}

TEST_F(RetentionPassTest, AClockBefore1970ReadsZeroAndDeletesNothingByAge) {
  EXPECT_EQ(retention::retention_now_ms(runtime::WallTime(std::chrono::seconds(-5))), 0);
  EXPECT_EQ(retention::retention_now_ms(runtime::WallTime(std::chrono::milliseconds(42))), 42);
  settings(1, TestRetention::keep);
  add_call({.id = "zero0001", .started_at = 0});
  // One day before 0 is -86,400,000, and a call started at 0 is not older than that.
  EXPECT_EQ(pass(0), 0u);
  EXPECT_EQ(ids(), "zero0001");
}

TEST_F(RetentionPassTest, TheTaskPassesAtOnceThenEveryHourAndTheProgramsInstallIt) {
  EXPECT_TRUE(static_cast<bool>(startup::startup_hooks().retention_start));
  settings(30, TestRetention::keep);
  add_call({.id = "old00001", .started_at = 1000});
  // Declared before the runtime and so destroyed after it, since the task waits on this clock.
  runtime::ManualClock clock;
  runtime::Runtime rt;
  auto task = rt.spawn(retention::retention_task(app_, rt, clock));
  // A pending timer means that the first pass is over and the task waits for the next hour.
  ASSERT_TRUE(clock.wait_pending(1));
  EXPECT_EQ(ids(), "");
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().back().second, R"({"entity":"calls","id":null})");
  add_call({.id = "old00002", .started_at = 1000});
  // Read before the clock moves: the count grows only when the task arms its next wait, which
  // shows that the second pass has ended on the runtime's thread.
  const auto armed = clock.armed_total();
  clock.advance(std::chrono::seconds(3599));
  EXPECT_EQ(ids(), "old00002");
  clock.advance(std::chrono::seconds(1));
  while (clock.armed_total() == armed) std::this_thread::yield();
  EXPECT_EQ(ids(), "");
  task.abort();
}

}  // namespace
}  // namespace corvane::testing
