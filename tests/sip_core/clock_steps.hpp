#pragma once
// Moving the manual clock in step with the user agent: every wait of the
// user agent arms a timer, so a test that knows how many timers a step
// arms waits for exactly that many before it moves the clock again. The
// wait is bounded in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/clock.hpp"

namespace corvane::sip::sip_testing {

// Waits until the clock has seen `n` timers armed in all.
inline void wait_armed(runtime::ManualClock& clock, std::uint64_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (clock.armed_total() < n && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  ASSERT_GE(clock.armed_total(), n);
}

// Moves the clock by `d`, then waits for `delta` more timers to be armed.
inline void step(runtime::ManualClock& clock, runtime::Duration d, std::uint64_t delta) {
  const auto base = clock.armed_total();
  clock.advance(d);
  wait_armed(clock, base + delta);
}

}  // namespace corvane::sip::sip_testing
