#pragma once
// Generated calls for tests and benchmarks: agents, numbers, repeating
// callers, about 20 turns per call in Romanian and English with diacritics,
// a spread of statuses, verdicts and sources over two years before `end_ms`;
// after-call runs with their steps and rounds for about two calls in three.
#include <cstdint>

#include "db/sqlite.hpp"

namespace corvane::db {

struct CallSeedOptions {
  std::uint64_t calls = 1000;
  std::int64_t end_ms = 1'790'000'000'000;  // the newest call starts before this
  std::uint64_t seed = 42;
};

struct CallSeedCounts {
  std::uint64_t agents = 0;
  std::uint64_t numbers = 0;
  std::uint64_t calls = 0;
  std::uint64_t turns = 0;
  std::uint64_t after_call_runs = 0;
  std::uint64_t after_call_steps = 0;
  std::uint64_t after_call_rounds = 0;
};

// Fills an open, migrated database in one transaction.
Result<CallSeedCounts> calls_seed(Connection& conn, const CallSeedOptions& options);

}  // namespace corvane::db
