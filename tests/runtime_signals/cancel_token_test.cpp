// Cancellation tokens: children follow their parent and never the other way,
// waits end on cancellation, and an aborted wait leaves nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/cancel_token.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane::runtime;

namespace {

// Blocks the test thread until `ready()` holds (a task parked), without timing.
template <typename F>
void until(F ready) {
  while (!ready()) std::this_thread::yield();
}

TEST(CancelToken, ChildrenFollowTheParentOnly) {
  CancelToken root;
  CancelToken a = root.child();
  CancelToken a1 = a.child();
  CancelToken b = root.child();
  a.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(a1.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(b.is_cancelled());
  root.cancel();
  EXPECT_TRUE(b.is_cancelled());
  // A child of a cancelled token starts cancelled; copies share the token.
  EXPECT_TRUE(root.child().is_cancelled());
  CancelToken copy = b;
  EXPECT_TRUE(copy.is_cancelled());
  EXPECT_TRUE(copy == b);
  EXPECT_FALSE(copy == a);
}

TEST(CancelToken, CallbacksRunOnceAndCanBeRemoved) {
  CancelToken t;
  int runs = 0, removed_runs = 0;
  t.on_cancel([&] { ++runs; });
  auto id = t.on_cancel([&] { ++removed_runs; });
  t.remove(id);
  EXPECT_EQ(t.pending(), 1u);
  t.cancel();
  t.cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(removed_runs, 0);
  EXPECT_EQ(t.on_cancel([&] { ++runs; }), 0u);  // runs at once
  EXPECT_EQ(runs, 2);
}

TEST(CancelToken, WaitEndsOnCancelOfAnAncestor) {
  Runtime rt;
  CancelToken root;
  CancelToken leaf = root.child().child();
  std::atomic<bool> woke{false};
  auto task = rt.spawn([](CancelToken t, std::atomic<bool>& woke) -> asio::awaitable<void> {
    co_await t.cancelled();
    woke = true;
  }(leaf, woke));
  until([&] { return leaf.pending() == 1; });
  EXPECT_FALSE(woke);
  root.cancel();
  task.wait();
  EXPECT_TRUE(woke);
  // Waiting on a token already cancelled returns at once.
  rt.block_on([](CancelToken t) -> asio::awaitable<void> { co_await t.cancelled(); }(leaf));
}

TEST(CancelToken, AbortedWaitUnregisters) {
  Runtime rt;
  CancelToken t;
  auto task = rt.spawn([](CancelToken t) -> asio::awaitable<void> { co_await t.cancelled(); }(t));
  until([&] { return t.pending() == 1; });
  task.abort();
  EXPECT_THROW(task.wait(), boost::system::system_error);
  EXPECT_EQ(t.pending(), 0u);
  t.cancel();  // nothing left to run
}

TEST(CancelToken, ManyChildrenAcrossThreads) {
  Runtime rt({.network_threads = 4});
  CancelToken root;
  std::vector<CancelToken> kids;
  std::vector<JoinHandle<void>> tasks;
  std::atomic<int> woke{0};
  for (int i = 0; i < 64; ++i) {
    kids.push_back(root.child());
    tasks.push_back(rt.spawn([](CancelToken t, std::atomic<int>& woke) -> asio::awaitable<void> {
      co_await t.cancelled();
      ++woke;
    }(kids.back(), woke)));
  }
  root.cancel();
  for (auto& t : tasks) t.wait();
  EXPECT_EQ(woke, 64);
}

}  // namespace
