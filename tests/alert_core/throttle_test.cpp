// The throttle on its own: keys, the 30-minute window, the counts of
// per-call problems and what a clear removes.
#include <gtest/gtest.h>

#include <limits>

#include "alerts/core.hpp"

namespace corvane::alerts {
namespace {

// Exercises the throttle as plain functions on a Throttle value, with the time passed in, so no
// test has to wait. An event is reduced to a key; throttle_check uses the key's entry to send or
// hold the alert and to count held calls; throttle_clear removes entries once calls work again.
// The key leaves out the stage, so one broken provider used at two steps shares one window. A
// missing provider is written as "-".
TEST(AlertKey, ClassProviderAndCauseButNotTheStage) {
  AlertEvent e;
  e.provider = "deepgram";
  e.cause = AlertCause::key;
  e.stage = 0;
  EXPECT_EQ(alert_key(e), "Failure|deepgram|Key");
  e.stage = 2;
  EXPECT_EQ(alert_key(e), "Failure|deepgram|Key");
  EXPECT_EQ(alert_key(AlertClass::fallback, std::string("openai"), AlertCause::unavailable),
            "Fallback|openai|Unavailable");
  EXPECT_EQ(alert_key(AlertClass::failure, std::nullopt, AlertCause::other), "Failure|-|Other");
  EXPECT_EQ(alert_key(AlertClass::balance, std::string("twilio"), AlertCause::credit), "Balance|twilio|Credit");
  EXPECT_EQ(alert_key(AlertClass::health, std::string("x"), AlertCause::rate_limited), "Health|x|RateLimited");
}

// Codes are matched exactly and with their case: "Unauthorized" is not "unauthorized" and falls to
// other, as do "provider" and "internal".
TEST(AlertCause, ByTheCodeAlone) {
  const std::pair<const char*, AlertCause> cases[] = {
      {"no_credit", AlertCause::credit},       {"missing_key", AlertCause::key},
      {"unauthorized", AlertCause::key},       {"rate_limited", AlertCause::rate_limited},
      {"timeout", AlertCause::unavailable},    {"network", AlertCause::unavailable},
      {"provider_unavailable", AlertCause::unavailable}, {"provider", AlertCause::other},
      {"internal", AlertCause::other},         {"Unauthorized", AlertCause::other},
  };
  for (const auto& [code, cause] : cases) EXPECT_EQ(alert_cause_of_code(code), cause) << code;
}

TEST(ThrottleCheck, TheWindowTheCountAndTheRepeat) {
  Throttle t;
  const std::string key = "Failure|deepgram|Key";
  const std::int64_t t0 = 1'767'225'600'000;
  // The fourth argument says whether the problem counts calls. A first alert reports its own call
  // as count 1 and stores 0, since nothing has been held back yet.
  auto d = throttle_check(t, key, AlertClass::failure, true, t0);
  EXPECT_EQ(d.throttled, false);
  EXPECT_EQ(d.repeat, false);
  EXPECT_EQ(d.count, 1u);
  EXPECT_EQ(t.entries.at(key), (Entry{AlertClass::failure, t0, 0}));

  // One millisecond before the window ends the alert is still held, and the call is added to the
  // entry.
  d = throttle_check(t, key, AlertClass::failure, true, t0 + kAlertWindowMs - 1);
  EXPECT_TRUE(d.throttled);
  EXPECT_EQ(d.count, 1u);
  // Time may go backwards between checks; the window runs from the last alert sent, not from the
  // last check.
  d = throttle_check(t, key, AlertClass::failure, true, t0 + 1000);
  EXPECT_TRUE(d.throttled);
  EXPECT_EQ(t.entries.at(key).affected, 2u);
  // The clock set back: still inside the window.
  d = throttle_check(t, key, AlertClass::failure, true, t0 - 3'600'000);
  EXPECT_TRUE(d.throttled);
  EXPECT_EQ(t.entries.at(key).affected, 3u);

  // The end of the window is outside it. The count is the 3 held calls plus this one, 4, and the
  // entry starts again from this time with 0.
  d = throttle_check(t, key, AlertClass::failure, true, t0 + kAlertWindowMs);
  EXPECT_FALSE(d.throttled);
  EXPECT_TRUE(d.repeat);
  EXPECT_EQ(d.count, 4u);
  EXPECT_EQ(t.entries.at(key), (Entry{AlertClass::failure, t0 + kAlertWindowMs, 0}));
}

// A stored time from a crafted setting neither overflows the window check nor
// keeps the key silent: before the epoch it is long past, after now it holds
// the key for one window from now.
TEST(ThrottleCheck, StoredTimesAtTheEndsOfTheRange) {
  const std::string key = "Failure|-|Other";
  const std::int64_t now = 1'767'225'600'000;
  Throttle low;
  // Subtracting this time from now would overflow a signed 64-bit value. The 2 stored calls must
  // survive: 2 + 1 gives the count 3.
  low.entries[key] = Entry{AlertClass::failure, std::numeric_limits<std::int64_t>::min(), 2};
  auto d = throttle_check(low, key, AlertClass::failure, true, now);
  EXPECT_FALSE(d.throttled);
  EXPECT_TRUE(d.repeat);
  EXPECT_EQ(d.count, 3u);
  EXPECT_EQ(low.entries.at(key), (Entry{AlertClass::failure, now, 0}));

  Throttle high;
  high.entries[key] = Entry{AlertClass::failure, std::numeric_limits<std::int64_t>::max(), 0};
  d = throttle_check(high, key, AlertClass::failure, true, now);
  EXPECT_TRUE(d.throttled);
  // The future time is replaced by now in the entry, which is what lets the key go out again one
  // window later. Two calls are held on the way, so the sending one reports 3.
  EXPECT_EQ(high.entries.at(key).last_sent_ms, now);
  EXPECT_TRUE(throttle_check(high, key, AlertClass::failure, true, now + kAlertWindowMs - 1).throttled);
  d = throttle_check(high, key, AlertClass::failure, true, now + kAlertWindowMs);
  EXPECT_FALSE(d.throttled);
  EXPECT_TRUE(d.repeat);
  EXPECT_EQ(d.count, 3u);

  // Before the epoch now itself (a test clock): still no overflow.
  Throttle early;
  early.entries[key] = Entry{AlertClass::failure, std::numeric_limits<std::int64_t>::min(), 0};
  // Here the difference just fits: -1 minus the minimum is exactly the largest 64-bit value.
  EXPECT_FALSE(throttle_check(early, key, AlertClass::failure, true, -1).throttled);
  early.entries[key].last_sent_ms = std::numeric_limits<std::int64_t>::max();
  // The opposite extreme: the stored time is the maximum and now the minimum, so a plain
  // subtraction would overflow downwards.
  EXPECT_TRUE(throttle_check(early, key, AlertClass::failure, true, std::numeric_limits<std::int64_t>::min()).throttled);
}

// With the counting argument false the count stays 0 on the first alert, while held and on the
// repeat, so no number of calls can appear for problems not tied to a call.
TEST(ThrottleCheck, HealthAndBalanceDoNotCount) {
  Throttle t;
  auto d = throttle_check(t, "Health|twilio|Credit", AlertClass::health, false, 0);
  EXPECT_EQ(d.count, 0u);
  d = throttle_check(t, "Health|twilio|Credit", AlertClass::health, false, 10);
  EXPECT_TRUE(d.throttled);
  EXPECT_EQ(t.entries.at("Health|twilio|Credit").affected, 0u);
  d = throttle_check(t, "Health|twilio|Credit", AlertClass::health, false, 3'600'000);
  EXPECT_TRUE(d.repeat);
  EXPECT_EQ(d.count, 0u);
  // Distinct keys are independent.
  EXPECT_FALSE(throttle_check(t, "Health|twilio|Key", AlertClass::health, false, 3'600'001).throttled);
}

// A clear without the flag removes only failures; with it, fallbacks go too. Health and balance
// entries stay in both cases, because a working call says nothing about them.
TEST(ThrottleClear, FailuresAlwaysFallbacksOnACleanCall) {
  auto filled = [] {
    Throttle t;
    t.entries["Failure|-|Other"] = Entry{AlertClass::failure, 1, 0};
    t.entries["Fallback|openai|Unavailable"] = Entry{AlertClass::fallback, 1, 0};
    t.entries["Health|deepgram|Key"] = Entry{AlertClass::health, 1, 0};
    t.entries["Balance|twilio|Credit"] = Entry{AlertClass::balance, 1, 0};
    return t;
  };
  Throttle a = filled();
  EXPECT_TRUE(throttle_clear(a, false));
  EXPECT_EQ(a.entries.size(), 3u);
  EXPECT_FALSE(a.entries.contains("Failure|-|Other"));
  Throttle b = filled();
  EXPECT_TRUE(throttle_clear(b, true));
  EXPECT_EQ(b.entries.size(), 2u);
  // The result tells whether anything was removed, so a second clear on the same state gives
  // false.
  EXPECT_FALSE(throttle_clear(b, true));
  EXPECT_EQ(b.entries.size(), 2u);
}

}  // namespace
}  // namespace corvane::alerts
