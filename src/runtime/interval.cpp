#include "runtime/interval.hpp"

#include <cassert>

namespace corvane::runtime {

Interval::Interval(Clock& clock, Duration period) : Interval(clock, period, clock.now()) {}

Interval::Interval(Clock& clock, Duration period, TimePoint first)
    : clock_(clock), period_(period), next_(first) {
  assert(period_ > Duration::zero());
}

asio::awaitable<std::uint64_t> Interval::tick() {
  TimePoint now = clock_.now();
  if (now < next_) {
    co_await sleep_until(clock_, next_);
    now = clock_.now();
    if (now < next_) now = next_;  // a timer may report a hair early on another clock source
  }
  // Whole periods elapsed past the due tick: those ticks were missed.
  auto behind = static_cast<std::uint64_t>((now - next_) / period_);
  next_ += period_ * static_cast<Duration::rep>(behind + 1);
  co_return behind + 1;
}

void Interval::reset() { next_ = clock_.now() + period_; }

}  // namespace corvane::runtime
