#include "runtime/memory_round.hpp"

#include <malloc.h>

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
  static MemoryRound round([] { ::malloc_trim(0); });
  return round;
}

void memory_round_configure() {
  // Set, the threshold no longer rises to the largest block freed (glibc's
  // default): a recording's answer freed once would keep every later one
  // in an arena.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMemoryOwnMapping));
}

}  // namespace corvane::runtime
