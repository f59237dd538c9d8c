// Spawning, joining, aborting and detaching tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <stdexcept>

#include "common/wait_until.hpp"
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

bool eventually(const std::function<bool()>& f) { return corvane::testing::wait_until(f, 20s, 1ms); }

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
  std::atomic<bool> joining{false};
  auto joiner = rt.spawn([](JoinHandle<void>& t, std::atomic<bool>& joining) -> asio::awaitable<void> {
    joining.store(true);  // nothing suspends from here to the join
    co_await t.join();
  }(target, joining));
  // The abort reaches the joiner's strand once it has suspended in join().
  ASSERT_TRUE(eventually([&] { return joining.load(); }));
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

namespace {

// Holds the blocking pool's one thread until released.
struct BusyPool {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> held{false};
  std::atomic<bool> gave_up{false};  // released by its own time limit, not by the test

  asio::awaitable<void> hold(Runtime& rt) {
    co_await rt.spawn_blocking([this] {
      held.store(true);
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, 30s, [&] { return release; })) gave_up.store(true);
    });
  }
  void let_go() {
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
  }
};

}  // namespace

TEST(Task, AbortDropsABlockingJobThatHasNotStarted) {
  Runtime rt({.network_threads = 2, .blocking_threads = 1});
  BusyPool pool;
  auto busy = rt.spawn(pool.hold(rt));
  ASSERT_TRUE(eventually([&] { return pool.held.load(); }));
  std::atomic<int> ran{0};
  std::atomic<bool> waiting{false};
  auto task = rt.spawn([](Runtime& rt, std::atomic<int>& ran, std::atomic<bool>& waiting) -> asio::awaitable<int> {
    waiting.store(true);  // nothing suspends from here to the job's queueing
    int v = co_await rt.spawn_blocking([&ran] { return ran.fetch_add(1) + 1; });
    co_return v;
  }(rt, ran, waiting));
  // The abort reaches the task's strand after it has suspended on the job.
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  task.abort();
  // The task ends while the pool's only thread is still held.
  try {
    task.wait();
    FAIL() << "expected operation_aborted";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_FALSE(pool.gave_up.load()) << "the task waited for the pool thread";
  pool.let_go();
  busy.wait();
  // A job queued after it has run, so the pool is past the dropped one.
  EXPECT_EQ(rt.block_on([](Runtime& rt) -> asio::awaitable<int> { co_return co_await rt.spawn_blocking([] { return 1; }); }(rt)), 1);
  EXPECT_EQ(ran.load(), 0);
}

TEST(Task, AbortWhileTheBlockingJobRunsWaitsForItAndDropsItsResult) {
  // The job writes into its task's frame: the task may not end before it.
  // One network thread, so that two rounds through its queue after the
  // abort see the abort and whatever it completed run.
  Runtime rt({.network_threads = 1, .blocking_threads = 1});
  BusyPool pool;
  std::atomic<int> written{-1};
  auto task = rt.spawn([](Runtime& rt, BusyPool& pool, std::atomic<int>& written) -> asio::awaitable<int> {
    int local = 0;
    int v = co_await rt.spawn_blocking([&] {
      pool.held.store(true);
      std::unique_lock lock(pool.mu);
      if (!pool.cv.wait_for(lock, 30s, [&] { return pool.release; })) pool.gave_up.store(true);
      local = 7;
      return 7;
    });
    written.store(local);
    co_return v;
  }(rt, pool, written));
  ASSERT_TRUE(eventually([&] { return pool.held.load(); }));
  task.abort();
  for (int round = 0; round < 2; ++round) {
    std::promise<void> ran;
    asio::post(rt.io(), [&] { ran.set_value(); });
    ran.get_future().wait();
  }
  EXPECT_FALSE(task.is_finished()) << "the task ended while its job still ran";
  pool.let_go();
  try {
    task.wait();
    FAIL() << "expected operation_aborted";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_FALSE(pool.gave_up.load());
  EXPECT_EQ(written.load(), -1) << "the aborted task went on with the job's result";
}

TEST(Task, FailedTaskExceptionReachesWaitersOnOtherThreads) {
  // Waiters on other threads (a blocked thread, another task) read and drop
  // the exception while the failed task is still unwinding; under
  // ThreadSanitizer this must stay free of reports.
  Runtime rt({.network_threads = 4});
  for (int i = 0; i < 200; ++i) {
    auto failing = rt.spawn([](int i) -> asio::awaitable<int> {
      throw std::runtime_error("failure " + std::to_string(i));
      co_return 0;
    }(i));
    std::string what;
    if (i % 2 == 0) {
      try {
        failing.wait();
      } catch (const std::runtime_error& e) {
        what = e.what();
      }
    } else {
      what = rt.block_on([](JoinHandle<int>& h) -> asio::awaitable<std::string> {
        try {
          co_await h.join();
        } catch (const std::runtime_error& e) {
          co_return std::string(e.what());
        }
        co_return std::string();
      }(failing));
    }
    EXPECT_EQ(what, "failure " + std::to_string(i));
  }
}
