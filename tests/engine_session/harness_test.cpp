// The measuring harness's tick counters: the first tick (the start-up) is
// counted but not judged; a tick served 10 ms or more after its time is
// late, and the first of them keep when they were due and served.
#include <gtest/gtest.h>

#include "engine/session/harness.hpp"

namespace corvane::engine {
namespace {

using namespace std::chrono_literals;

TEST(HarnessTicks, LateTicksAreCountedAndTheFirstOnesKept) {
  HarnessCounters c;
  const runtime::TimePoint t0{};
  harness_tick(&c, t0, t0 + 500ms);  // the start-up: not judged
  struct Case {
    runtime::Duration late;
    bool counted;
  };
  for (const Case& k : {Case{0ms, false}, Case{9999us, false}, Case{10ms, true}, Case{35ms, true}}) {
    harness_tick(&c, t0 + 1s, t0 + 1s + k.late);
  }
  EXPECT_EQ(c.ticks, 5u);
  EXPECT_EQ(c.late_ticks, 2u);
  EXPECT_EQ(c.max_lateness_us, 35000u);
  ASSERT_EQ(c.late.size(), 2u);
  EXPECT_EQ(c.late[1].due, t0 + 1s);
  EXPECT_EQ(c.late[1].served, t0 + 1s + 35ms);

  for (std::size_t i = 0; i < HarnessCounters::kLateTicksKept; ++i) harness_tick(&c, t0, t0 + 20ms);
  EXPECT_EQ(c.late_ticks, 2u + HarnessCounters::kLateTicksKept);
  EXPECT_EQ(c.late.size(), HarnessCounters::kLateTicksKept);

  harness_tick(nullptr, t0, t0 + 1s);  // counters off: nothing to do
}

}  // namespace
}  // namespace corvane::engine
