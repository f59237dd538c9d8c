#include "runtime/done_flag.hpp"

#include <climits>

#include "runtime/futex.hpp"

namespace corvane::runtime {

void DoneFlag::set() noexcept {
  if (state_.exchange(kSet, std::memory_order_acq_rel) == kSleepers) futex_wake(state_, INT_MAX);
}

void DoneFlag::wait() noexcept {
  std::uint32_t s = state_.load(std::memory_order_acquire);
  while (s != kSet) {
    // Marked before sleeping, so that set() knows to wake; a set() between
    // the mark and the sleep changes the word, and the futex returns at once.
    if (s == kUnset && !state_.compare_exchange_weak(s, kSleepers, std::memory_order_acquire)) continue;
    futex_wait(state_, kSleepers);
    s = state_.load(std::memory_order_acquire);
  }
}

}  // namespace corvane::runtime
