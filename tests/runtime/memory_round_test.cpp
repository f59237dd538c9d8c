#include "runtime/memory_round.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace corvane::runtime {
namespace {

// Opens `n` connections, then closes them one by one down to `left`: how
// many times memory was given back meanwhile, and when (how many were left).
struct Round {
  MemoryRound& round;
  std::size_t& given;
  std::size_t& given_at;
  void open(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) round.opened();
  }
  void close_down_to(std::size_t left) {
    while (round.open() > left) {
      round.closed();
      if (given_at == std::size_t(-1) && given > 0) given_at = round.open();
    }
  }
};

// A round that held many connections gives back once, when nearly all are
// gone (a tunnel's pooled ones may stay); a small load never does, and each
// later round once again.
TEST(MemoryRound, ARoundOfLoadGivesBackOnceWhenNearlyAllHaveGone) {
  std::size_t given = 0;
  std::size_t given_at = std::size_t(-1);
  MemoryRound memory([&] { ++given; });
  Round r{memory, given, given_at};

  r.open(kMemoryRoundLoad - 1);
  r.close_down_to(0);
  EXPECT_EQ(given, 0u) << "below a load";

  // A tunnel's 30 stay open throughout.
  r.open(30);
  r.open(3000);
  r.close_down_to(3030 / kMemoryRoundLeftPart + 1);
  EXPECT_EQ(given, 0u) << "the round goes on";
  r.close_down_to(30);
  EXPECT_EQ(given, 1u);
  EXPECT_EQ(given_at, 3030 / kMemoryRoundLeftPart);

  // Opened and closed again and again below a load: nothing more.
  for (int i = 0; i < 1000; ++i) {
    r.open(1);
    r.close_down_to(30);
  }
  EXPECT_EQ(given, 1u);

  r.open(kMemoryRoundLoad);
  r.close_down_to(0);
  EXPECT_EQ(given, 2u) << "the next round";
}

}  // namespace
}  // namespace corvane::runtime
