#pragma once
// Sleeping on and waking a 32-bit word through the kernel's futex, with no
// spinning or yielding first (the standard library's atomic wait spins and
// calls sched_yield before it sleeps, taking CPU from threads with work due).
#include <atomic>
#include <cstdint>

namespace corvane::runtime {

// Sleeps while `word` holds `expected`; returns at once if it does not. May
// also return early (a signal): the caller checks its own condition again.
void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;
// Wakes up to `count` threads sleeping on `word`.
void futex_wake(const std::atomic<std::uint32_t>& word, int count) noexcept;

}  // namespace corvane::runtime
