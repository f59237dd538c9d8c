#include "runtime/memory_round.hpp"

#include <malloc.h>

#include <system_error>
#include <thread>

namespace corvane::runtime {

void MemoryRound::opened() {
  const std::size_t now = open_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (now < kMemoryRoundLoad) return;
  std::size_t peak = peak_.load(std::memory_order_relaxed);
  while (peak < now && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void MemoryRound::closed() {
  const std::size_t now = open_.fetch_sub(1, std::memory_order_relaxed) - 1;
  std::size_t peak = peak_.load(std::memory_order_relaxed);
  if (peak < kMemoryRoundLoad || now > peak / kMemoryRoundLeftPart) return;
  // Once for the round, by whichever connection ended it.
  if (peak_.compare_exchange_strong(peak, 0, std::memory_order_relaxed)) give_back_();
}

MemoryRound& memory_round() {
  // On a thread of its own: the last connection of a round may end on a
  // call loop, whose 20 ms frames would wait for the allocator to walk its
  // arenas. The trim touches only the allocator, so nothing it uses can go
  // before it ends.
  static MemoryRound round([] {
    try {
      std::thread([] { ::malloc_trim(0); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this round's memory stays, the next may go.
    }
  });
  return round;
}

void memory_round_configure() {
  // Set, the threshold no longer rises to the largest block freed (glibc's
  // default): a recording's answer freed once would keep every later one
  // in an arena.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMemoryOwnMapping));
}

}  // namespace corvane::runtime
