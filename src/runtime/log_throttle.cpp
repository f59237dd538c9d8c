/*
 * Both calls hand over and zero the count under one mutex, so no held record is reported twice.
 */
#include "runtime/log_throttle.hpp"

namespace corvane::runtime {

LogThrottle::LogThrottle(Duration period, Clock& clock) : period_(period), clock_(clock) {}

std::optional<std::uint64_t> LogThrottle::pass() {
  const TimePoint now = clock_.now();
  std::lock_guard lock(mu_);
  if (last_line_ && now - *last_line_ < period_) {
    ++held_;
    return std::nullopt;
  }
  // Held records leave this alone, so a steady stream still gets lines.
  last_line_ = now;
  return std::exchange(held_, 0);
}

std::uint64_t LogThrottle::reset() {
  std::lock_guard lock(mu_);
  last_line_.reset();
  return std::exchange(held_, 0);
}

}  // namespace corvane::runtime
