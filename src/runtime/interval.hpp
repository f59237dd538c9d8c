#pragma once
// A periodic tick that never piles up: when the waiter falls behind (a slow
// handler, a stalled clock), the missed ticks merge into the next one, which
// reports how many periods it stands for, and the schedule stays aligned to
// the original start.
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "runtime/clock.hpp"

namespace corvane::runtime {

class Interval {
 public:
  // The first tick falls at `first`; by default at once.
  Interval(Clock& clock, Duration period);
  Interval(Clock& clock, Duration period, TimePoint first);

  // Waits for the next tick; returns 1 when on time, n > 1 when n - 1 ticks
  // were missed and merged into this one. Throws operation_aborted when the
  // task is cancelled.
  asio::awaitable<std::uint64_t> tick();

  // Starts the schedule again: the next tick falls one period from now.
  void reset();

  Duration period() const { return period_; }
  TimePoint next_tick() const { return next_; }

 private:
  Clock& clock_;
  Duration period_;
  TimePoint next_;
};

}  // namespace corvane::runtime
