// The flag a thread sets once and others wait for, blocking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/done_flag.hpp"

namespace corvane::runtime {
namespace {

// A lost wake-up hangs a waiter: bounded only so that the fault ends the
// test with a message.
void wait_or_abort(std::future<void>& f, const char* what) {
  if (f.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
  std::fprintf(stderr, "stuck: %s\n", what);
  std::abort();
}

TEST(DoneFlag, EveryWaiterReturnsOnceSetAndSeesWhatTheSetterWrote) {
  for (int waiters : {1, 3, 16}) {
    DoneFlag flag;
    int written = 0;
    std::atomic<int> returned{0}, seen{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < waiters; ++i)
      done.push_back(std::async(std::launch::async, [&] {
        flag.wait();
        ++returned;
        if (written == 42) ++seen;
      }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(returned.load(), 0) << waiters << " waiters";
    written = 42;
    flag.set();
    for (auto& f : done) wait_or_abort(f, "a waiter slept through the set");
    EXPECT_EQ(seen.load(), waiters);
    EXPECT_TRUE(flag.is_set());
    flag.wait();  // already set: returns at once
  }
}

TEST(DoneFlag, NoWakeIsLostWhenTheSetRacesTheWait) {
  // Two threads answer each other round after round, so each set lands
  // while the other thread is somewhere between its check and its sleep.
  constexpr int kRounds = 20000;
  auto ping = std::make_unique<DoneFlag[]>(kRounds);
  auto pong = std::make_unique<DoneFlag[]>(kRounds);
  auto answerer = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRounds; ++i) {
      ping[i].wait();
      pong[i].set();
    }
  });
  auto asker = std::async(std::launch::async, [&] {
    for (int i = 0; i < kRounds; ++i) {
      ping[i].set();
      pong[i].wait();
    }
  });
  wait_or_abort(asker, "a round's answer was never seen");
  wait_or_abort(answerer, "a round's question was never seen");
}

}  // namespace
}  // namespace corvane::runtime
