#pragma once
// Memory a round of load freed, given back to the system.
//
// glibc keeps what a thread's arena freed for that arena's next use: after
// a flood of connections (each with its buffers, its coroutine frame, its
// answer) ends, the program's resident memory stays where the flood took
// it, and each later round spreads over the arenas a little more. So the
// connections are counted, and once a round that held many of them has
// nearly all gone, the allocator is told to give back what it holds free
// (malloc_trim). Large blocks (a recording's answer) are mapped on their
// own and go back the moment they are freed (memory_round_configure).
#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

namespace corvane::runtime {

// Connections open at once that make a round of load worth giving back.
inline constexpr std::size_t kMemoryRoundLoad = 256;
// A round has ended once no more than this part of its peak is left open
// (a tunnel keeps a few dozen pooled connections throughout).
inline constexpr std::size_t kMemoryRoundLeftPart = 16;
// Blocks at least this large are mapped on their own.
inline constexpr std::size_t kMemoryOwnMapping = 1 << 20;

class MemoryRound {
 public:
  // `give_back`: what tells the allocator (for the program's, malloc_trim on
  // a thread of its own).
  explicit MemoryRound(std::function<void()> give_back) : give_back_(std::move(give_back)) {}
  void opened();
  // Gives back (on the caller's thread) when this ends a round.
  void closed();
  std::size_t open() const { return open_.load(std::memory_order_relaxed); }

 private:
  std::function<void()> give_back_;
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> peak_{0};  // the most open at once since the last round ended, once a load
};

// The program's: the local server's connections.
MemoryRound& memory_round();

// At start, before threads: blocks of kMemoryOwnMapping and more mapped on
// their own, whatever sizes were freed before.
void memory_round_configure();

}  // namespace corvane::runtime
