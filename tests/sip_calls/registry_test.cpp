// The registry's start failures and the retry task's timing: the back-off,
// failures of the vault never retried, the due list and its earliest time,
// the sleeps between rounds, the status a connection shows.
#include <gtest/gtest.h>

#include "runtime/clock.hpp"
#include "telephony/sip/mod/apply.hpp"
#include "telephony/sip/mod/registry.hpp"

namespace corvane::sip {
namespace {

using namespace std::chrono_literals;

// The message is the same for each code, so where these tests expect different outcomes, only the
// code can decide them.
AppError failed(std::string_view code) { return app_error_new(code, "The keyring is locked."); }

TEST(SipRegistry, RetryDelaysGrowTo300Seconds) {
  runtime::ManualClock clock;
  SipUaRegistry reg(clock);
  const std::int64_t now = sip_wall_ms(clock);
  // Ten seconds doubled per attempt: the fifth waits 160 s, the sixth would wait 320 s and is held
  // to 300 s.
  const std::vector<std::int64_t> want = {10, 20, 40, 80, 160, 300, 300, 300};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const SipStartFailure f = reg.failure_record("a", failed("io"));
    EXPECT_EQ(f.attempts, i + 1);
    EXPECT_EQ(f.next_retry_at, now + want[i] * 1000) << "attempt " << i + 1;
    EXPECT_FALSE(f.vault_error);
  }
  // The largest 32-bit attempt count: the doubling must not overflow into a short or negative
  // delay.
  EXPECT_EQ(sip_retry_delay(4294967295u), 300s);
}

TEST(SipRegistry, VaultFailuresAreNeverDue) {
  runtime::ManualClock clock;
  SipUaRegistry reg(clock);
  const SipStartFailure f = reg.failure_record("v", failed("secrets"));
  EXPECT_TRUE(f.vault_error);
  EXPECT_EQ(f.next_retry_at, std::nullopt);
  reg.failure_record("a", failed("io"));
  reg.failure_record("b", failed("io"));
  clock.advance(20s);
  reg.failure_record("c", failed("io"));
  // Like "a", "b" was due at 10 s, but a retry under way keeps it off the due list.
  reg.failure_edit("b", [](SipStartFailure& s) { s.retrying = true; });
  auto [due, earliest] = reg.failures_due(sip_wall_ms(clock));
  EXPECT_EQ(due, std::vector<std::string>{"a"});
  // This is the time of "c", recorded at 20 s and due at 30 s. Counting "a" or "b" would give a
  // time already past.
  EXPECT_EQ(earliest, sip_wall_ms(clock) + 10000);
  auto none = SipUaRegistry(clock).failures_due(0);
  EXPECT_TRUE(none.first.empty());
  EXPECT_EQ(none.second, std::nullopt);
}

TEST(SipRegistry, ChangesWakeTheRetryTaskOnlyWhenSomethingChanged) {
  runtime::ManualClock clock;
  SipUaRegistry reg(clock);
  reg.failure_clear("none");
  EXPECT_FALSE(reg.failures_changed().try_take());
  reg.failure_record("a", failed("io"));
  // Taking the signal here uses it up, so the next check sees only what the clear raised.
  EXPECT_TRUE(reg.failures_changed().try_take());
  reg.failure_clear("a");
  EXPECT_TRUE(reg.failures_changed().try_take());
  EXPECT_EQ(reg.failure_get("a"), std::nullopt);
}

TEST(SipRegistry, StatusOfAConnection) {
  runtime::ManualClock clock;
  SipUaRegistry reg(clock);
  EXPECT_EQ(reg.status_build("x"), SipRegStatus{});
  EXPECT_EQ(reg.status_build("x").since, 0);
  reg.failure_record("v", failed("secrets"));
  SipRegStatus s = reg.status_build("v");
  EXPECT_EQ(s.state, SipRegState::error);
  ASSERT_TRUE(s.error);
  EXPECT_NE(s.error->find("inelul de chei"), std::string::npos) << *s.error;
  // The failure stays recorded, but a retry under way outranks it and hides its error.
  reg.failure_edit("v", [](SipStartFailure& f) { f.retrying = true; });
  s = reg.status_build("v");
  EXPECT_EQ(s.state, SipRegState::registering);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_TRUE(reg.ua_stop_all(3000ms));  // nothing to stop: at once
}

TEST(SipRetry, SleepsBetweenRounds) {
  const std::int64_t now = 1'000'000;
  // The hour is for no retry time at all; the 300 s limit below applies only when there is one.
  EXPECT_EQ(sip_retry_sleep(std::nullopt, now), 3600s);
  EXPECT_EQ(sip_retry_sleep(now + 20, now), 50ms);
  EXPECT_EQ(sip_retry_sleep(now + 51, now), 51ms);
  // A time already past gets the 50 ms minimum, not a negative sleep.
  EXPECT_EQ(sip_retry_sleep(now - 5000, now), 50ms);
  EXPECT_EQ(sip_retry_sleep(now + 9 * 60 * 1000, now), 300000ms);
  EXPECT_EQ(sip_retry_sleep(now + 10000, now), 10000ms);
}

}  // namespace
}  // namespace corvane::sip
