// The async mutex and one-time initialisation.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "common/wait_until.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/once_cell.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane;
using namespace corvane::runtime;
using namespace std::chrono_literals;

// Sixteen tasks take the lock 100 times each, so 16 * 100 = 1600 passes. The three counters are
// plain ints shared by four network threads: the mutex must both exclude the other tasks and make
// each holder's writes visible to the next.
TEST(AsyncMutex, ExcludesAcrossThreadsWhileHeldOverSuspension) {
  Runtime rt({.network_threads = 4});
  AsyncMutex mu;
  int inside = 0, max_inside = 0, total = 0;
  std::vector<JoinHandle<void>> tasks;
  for (int t = 0; t < 16; ++t) {
    // The lambda captures nothing and takes references as parameters, because parameters live on
    // in the coroutine frame, while the closure is a temporary that is gone after this statement.
    tasks.push_back(rt.spawn([](Runtime& rt, AsyncMutex& mu, int& inside, int& max_inside, int& total)
                                 -> asio::awaitable<void> {
      for (int i = 0; i < 100; ++i) {
        auto g = co_await mu.lock();
        // A second task let in during the sleep would raise inside to 2, and max_inside keeps that
        // peak after the count falls again.
        max_inside = std::max(max_inside, ++inside);
        co_await sleep_for(rt.clock(), 1us);  // suspended while holding it
        ++total;
        --inside;
      }
    }(rt, mu, inside, max_inside, total)));
  }
  // Joining comes before the counters are read, and keeps these locals alive while tasks still
  // refer to them.
  for (auto& t : tasks) t.wait();
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(total, 1600);
}

TEST(AsyncMutex, CancelledWaiterLeavesWithoutTheLock) {
  Runtime rt;
  AsyncMutex mu;
  // Held by the test thread from before the spawn, so the waiter has to queue.
  auto held = mu.try_lock();
  ASSERT_TRUE(held.owns_lock());
  EXPECT_FALSE(mu.try_lock().owns_lock());
  std::atomic<bool> waiting{false};
  auto waiter = rt.spawn([](AsyncMutex& mu, std::atomic<bool>& waiting) -> asio::awaitable<void> {
    waiting.store(true);  // nothing suspends from here to the queue
    auto g = co_await mu.lock();
  }(mu, waiting));
  // The abort reaches the waiter's strand once it has suspended in the queue.
  ASSERT_TRUE(corvane::testing::wait_until([&] { return waiting.load(); }, 20s, 1ms));
  waiter.abort();
  // The wait also makes sure the waiter has ended before the unlock below, so the lock cannot be
  // passed to it while it is still live.
  EXPECT_THROW(waiter.wait(), boost::system::system_error);
  held.unlock();
  // Had the cancelled waiter kept a claim, this would fail.
  EXPECT_TRUE(mu.try_lock().owns_lock());
}

TEST(AsyncMutex, WaitersAreServedInOrder) {
  // One network thread: the tasks start, and queue, in the order they are
  // spawned.
  Runtime rt({.network_threads = 1});
  AsyncMutex mu;
  std::vector<int> order;
  // With the lock taken first, no task can get through before the unlock below; push_back then
  // runs under the mutex, so order needs no other guard.
  auto held = mu.try_lock();
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(rt.spawn([](AsyncMutex& mu, std::vector<int>& order, int i) -> asio::awaitable<void> {
      auto g = co_await mu.lock();
      order.push_back(i);
    }(mu, order, i)));
  }
  held.unlock();
  for (auto& t : tasks) t.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(OnceCell, InitialiserRunsOnceForConcurrentWaiters) {
  Runtime rt({.network_threads = 4});
  OnceCell<int> cell;
  std::atomic<int> runs{0};
  std::vector<JoinHandle<int>> tasks;
  for (int i = 0; i < 20; ++i) {
    tasks.push_back(rt.spawn([](Runtime& rt, OnceCell<int>& cell, std::atomic<int>& runs) -> asio::awaitable<int> {
      // Capturing by reference works here: the closure lasts until the whole co_await expression
      // completes, suspensions included.
      int v = co_await cell.get_or_init([&]() -> asio::awaitable<int> {
        runs.fetch_add(1);
        co_await sleep_for(rt.clock(), 2ms);  // others pile up meanwhile
        co_return 42;
      });
      co_return v;
    }(rt, cell, runs)));
  }
  // Tasks that arrive during the initialiser and tasks that come after it must both get 42.
  for (auto& t : tasks) EXPECT_EQ(t.wait(), 42);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(cell.get(), 42);
}

// One cell goes through an error result, an exception and an abort before a success. The success
// must come last, since it fills the cell.
TEST(OnceCell, FailedOrCancelledInitLetsTheNextWaiterTry) {
  // Declared before the runtime, which keeps its address, so it is destroyed after it.
  ManualClock clock;
  Runtime rt({.clock = &clock});
  OnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), std::nullopt);

  auto failing = rt.block_on([](OnceCell<std::string>& cell) -> asio::awaitable<Result<std::string>> {
    Result<std::string> r = co_await cell.get_or_try_init([]() -> asio::awaitable<Result<std::string>> {
      co_return app_error_new(codes::io, "no file");
    });
    co_return r;
  }(cell));
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().code, "io");

  EXPECT_THROW(rt.block_on([](OnceCell<std::string>& cell) -> asio::awaitable<std::string> {
                 std::string v = co_await cell.get_or_init([]() -> asio::awaitable<std::string> {
                   throw std::runtime_error("bad");
                   // Never reached, but it makes the lambda a coroutine, so the exception is
                   // raised inside the awaited initialiser and not by the plain call.
                   co_return "";
                 });
                 co_return v;
               }(cell)),
               std::runtime_error);

  // An initialiser whose task is aborted mid-way stores nothing either.
  auto stuck = rt.spawn([](OnceCell<std::string>& cell, Clock& c) -> asio::awaitable<std::string> {
    std::string v = co_await cell.get_or_init([&]() -> asio::awaitable<std::string> {
      // Nobody advances the manual clock, so only the abort can end this sleep.
      co_await sleep_for(c, 1h);
      co_return "late";
    });
    co_return v;
  }(cell, clock));
  // Once the timer is pending, the initialiser is known to be suspended midway when the abort
  // comes.
  ASSERT_TRUE(clock.wait_pending(1));
  stuck.abort();
  EXPECT_THROW(stuck.wait(), boost::system::system_error);

  // A cell still marked busy by an earlier attempt would hang here, and one that had kept a value
  // would not return "ready".
  auto ok = rt.block_on([](OnceCell<std::string>& cell) -> asio::awaitable<Result<std::string>> {
    Result<std::string> r = co_await cell.get_or_try_init([]() -> asio::awaitable<Result<std::string>> {
      co_return std::string("ready");
    });
    co_return r;
  }(cell));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "ready");
  EXPECT_EQ(cell.get(), "ready");
}
