#pragma once
// A flag one thread sets once and others wait for, blocking. The wait sleeps
// on a futex straight away (the standard library's atomic wait spins and
// calls sched_yield first, taking CPU from the threads with work due), and
// setting the flag calls the kernel only when somebody sleeps on it.
#include <atomic>
#include <cstdint>

namespace corvane::runtime {

class DoneFlag {
 public:
  // Wakes every waiter. Once only.
  void set() noexcept;
  bool is_set() const noexcept { return state_.load(std::memory_order_acquire) == kSet; }
  // Returns once the flag is set; what the setter wrote before set() is
  // seen after it.
  void wait() noexcept;

 private:
  static constexpr std::uint32_t kUnset = 0, kSet = 1, kSleepers = 2;
  std::atomic<std::uint32_t> state_{kUnset};
};

}  // namespace corvane::runtime
