// Spawning, joining, aborting and detaching tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane::runtime;
using namespace std::chrono_literals;

namespace {

asio::awaitable<int> add(int a, int b) { co_return a + b; }

asio::awaitable<int> fail() {
  throw std::runtime_error("boom");
  co_return 0;
}

// Parks on the clock until aborted; records how it ended.
asio::awaitable<void> park(Clock& clock, std::atomic<int>* state) {
  try {
    state->store(1);
    co_await sleep_for(clock, 1h);
    state->store(2);
  } catch (const boost::system::system_error& e) {
    state->store(e.code() == asio::error::operation_aborted ? 3 : 4);
    throw;
  }
}

bool eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 5000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

}  // namespace

TEST(Task, ReturnsValueAndRethrowsException) {
  Runtime rt;
  EXPECT_EQ(rt.block_on(add(2, 3)), 5);
  EXPECT_THROW(rt.block_on(fail()), std::runtime_error);
}

TEST(Task, JoinFromAnotherTask) {
  Runtime rt;
  int v = rt.block_on([](Runtime& rt) -> asio::awaitable<int> {
    auto a = rt.spawn(add(1, 2));
    auto b = rt.spawn(add(10, 20));
    int x = co_await a.join();
    int y = co_await b.join();
    co_return x + y;
  }(rt));
  EXPECT_EQ(v, 33);
}

TEST(Task, DroppingTheHandleAbortsTheTask) {
  ManualClock clock;
  Runtime rt({.clock = &clock});
  std::atomic<int> state{0};
  {
    auto h = rt.spawn(park(clock, &state));
    ASSERT_TRUE(clock.wait_pending(1));
  }
  EXPECT_TRUE(eventually([&] { return state.load() == 3; }));
  EXPECT_EQ(clock.pending(), 0u);  // the timer was cancelled with the task
}

TEST(Task, AbortedTaskJoinsWithOperationAborted) {
  ManualClock clock;
  Runtime rt({.clock = &clock});
  std::atomic<int> state{0};
  auto h = rt.spawn(park(clock, &state));
  ASSERT_TRUE(clock.wait_pending(1));
  h.abort();
  try {
    h.wait();
    FAIL() << "expected operation_aborted";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_EQ(state.load(), 3);
}

TEST(Task, AbortBeforeTheTaskFirstRunsStillStopsIt) {
  Runtime rt({.network_threads = 1});
  std::atomic<int> state{0};
  for (int i = 0; i < 200; ++i) {
    auto h = rt.spawn(park(system_clock(), &state));
    h.abort();
    EXPECT_THROW(h.wait(), boost::system::system_error);
  }
}

TEST(Task, DetachedTaskRunsOn) {
  ManualClock clock;
  Runtime rt({.clock = &clock});
  std::atomic<int> state{0};
  rt.spawn(park(clock, &state)).detach();
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(1h);
  EXPECT_TRUE(eventually([&] { return state.load() == 2; }));
}

TEST(Task, CancellingTheJoinerLeavesTheTaskToItsHandle) {
  ManualClock clock;
  Runtime rt({.clock = &clock});
  std::atomic<int> state{0};
  auto target = rt.spawn(park(clock, &state));
  ASSERT_TRUE(clock.wait_pending(1));
  auto joiner = rt.spawn([](JoinHandle<void>& t) -> asio::awaitable<void> { co_await t.join(); }(target));
  std::this_thread::sleep_for(5ms);
  joiner.abort();
  EXPECT_THROW(joiner.wait(), boost::system::system_error);
  EXPECT_EQ(state.load(), 1);  // still parked
  EXPECT_FALSE(target.is_finished());
  clock.advance(1h);
  target.wait();
  EXPECT_EQ(state.load(), 2);
}

TEST(Task, SpawnBlockingReturnsResultAndException) {
  Runtime rt({.network_threads = 1, .blocking_threads = 2});
  auto r = rt.block_on([](Runtime& rt) -> asio::awaitable<std::pair<int, bool>> {
    auto net = std::this_thread::get_id();
    int v = co_await rt.spawn_blocking([net] { return std::this_thread::get_id() != net ? 7 : -1; });
    bool threw = false;
    try {
      co_await rt.spawn_blocking([]() -> int { throw std::runtime_error("disk"); });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    co_return std::make_pair(v, threw);
  }(rt));
  EXPECT_EQ(r.first, 7);  // ran off the network thread
  EXPECT_TRUE(r.second);
}

TEST(Task, TimerFiresWhileTheBlockingPoolIsSaturated) {
  // Every blocking thread (and a queue behind them) is held by a job that
  // sleeps until released; a 10 ms timer on the network threads must fire
  // while they are all still asleep.
  Runtime rt({.network_threads = 1, .blocking_threads = 3});
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> asleep{0}, finished{0};
  std::vector<JoinHandle<void>> jobs;
  for (int i = 0; i < 6; ++i) {
    jobs.push_back(rt.spawn([](Runtime& rt, std::mutex& mu, std::condition_variable& cv, bool& release,
                               std::atomic<int>& asleep, std::atomic<int>& finished) -> asio::awaitable<void> {
      co_await rt.spawn_blocking([&] {
        asleep.fetch_add(1);
        std::unique_lock lock(mu);
        cv.wait_for(lock, 30s, [&] { return release; });
        finished.fetch_add(1);
      });
    }(rt, mu, cv, release, asleep, finished)));
  }
  ASSERT_TRUE(eventually([&] { return asleep.load() == 3; }));
  int finished_when_fired = rt.block_on([](Clock& c, std::atomic<int>& finished) -> asio::awaitable<int> {
    co_await sleep_for(c, 10ms);
    co_return finished.load();
  }(rt.clock(), finished));
  EXPECT_EQ(finished_when_fired, 0);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& j : jobs) j.wait();
  EXPECT_EQ(finished.load(), 6);
}
