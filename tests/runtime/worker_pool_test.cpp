// The worker pools behind spawn_blocking and spawn_realtime.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/worker_pool.hpp"

namespace corvane::runtime {
namespace {

TEST(WorkerPool, OneWorkerRunsJobsInOrder) {
  WorkerPool pool(1);
  std::vector<int> order;
  std::promise<void> done;
  for (int i = 0; i < 100; ++i) pool.post([&order, i] { order.push_back(i); });
  pool.post([&done] { done.set_value(); });
  done.get_future().wait();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[std::size_t(i)], i);
}

TEST(WorkerPool, StopFinishesTheRunningJobAndDropsTheQueuedOnes) {
  WorkerPool pool(1);
  std::promise<void> started;
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  pool.post([&] {
    started.set_value();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++ran;
  });
  started.get_future().wait();
  pool.post([&] { ++ran; });
  std::thread stopper([&] { pool.stop_and_join(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release = true;
  stopper.join();
  EXPECT_EQ(ran.load(), 1);
  pool.post([&] { ++ran; });  // after stop: dropped
  pool.stop_and_join();
  EXPECT_EQ(ran.load(), 1);
}

// A lost wake-up leaves a job queued with every worker asleep. The waits
// below are bounded only so that such a fault ends the test with a message
// instead of hanging (the pool's own destructor would hang on it too).
template <typename Future>
void wait_or_abort(Future& f, const char* what) {
  if (f.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
  std::fprintf(stderr, "stuck: %s\n", what);
  std::abort();
}

TEST(WorkerPool, EachPostWakesItsOwnSleepingWorker) {
  // Every job holds its worker until all of them run at once: a post that
  // woke no one, or the same worker twice, never lets the barrier open.
  constexpr unsigned kWorkers = 8;
  WorkerPool pool(kWorkers);
  for (int round = 0; round < 20; ++round) {
    std::barrier meet(kWorkers);
    std::atomic<unsigned> done{0};
    std::promise<void> all;
    for (unsigned i = 0; i < kWorkers; ++i)
      pool.post([&] {
        meet.arrive_and_wait();
        if (++done == kWorkers) all.set_value();
      });
    auto f = all.get_future();
    wait_or_abort(f, "a posted job found no worker awake");
    // Let the workers go back to sleep before the next round's posts.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(WorkerPool, NoJobIsLeftQueuedUnderManyConcurrentPosts) {
  // Posters post one job at a time and wait for it, so workers keep going to
  // sleep just as the next posts arrive: the window where a wake-up is lost.
  constexpr int kPosters = 12, kJobsEach = 2000;
  WorkerPool pool(4);
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&] {
      for (int j = 0; j < kJobsEach; ++j) {
        std::promise<void> run;
        auto f = run.get_future();
        pool.post([&run, &ran] {
          ++ran;
          run.set_value();
        });
        wait_or_abort(f, "a job stayed queued under concurrent posts");
      }
    });
  for (auto& t : posters) t.join();
  EXPECT_EQ(ran.load(), kPosters * kJobsEach);
}

TEST(WorkerPool, StopWakesEverySleepingWorker) {
  for (unsigned workers : {1u, 3u, 16u}) {
    WorkerPool pool(workers);
    std::atomic<unsigned> ran{0};
    std::promise<void> all;
    for (unsigned i = 0; i < workers; ++i)
      pool.post([&] {
        if (++ran == workers) all.set_value();
      });
    auto f = all.get_future();
    wait_or_abort(f, "the jobs before the stop did not run");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // all asleep again
    auto stopped = std::async(std::launch::async, [&] { pool.stop_and_join(); });
    wait_or_abort(stopped, "the stop left a worker asleep");
  }
}

asio::awaitable<void> hold_blocking_pool(Runtime& rt, std::shared_future<void> held) {
  co_await rt.spawn_blocking([held] { held.wait(); });
}

TEST(WorkerPool, RealtimeJobsRunOffTheNetworkThreadsBesideABusyBlockingPool) {
  Runtime rt({.network_threads = 1, .blocking_threads = 1, .realtime_threads = 1});
  std::promise<void> hold;
  auto held = hold.get_future().share();
  int got = rt.block_on([&]() -> asio::awaitable<int> {
    const auto net = std::this_thread::get_id();
    // The only blocking thread is busy until the real-time job has answered.
    auto blocker = rt.spawn(hold_blocking_pool(rt, held));
    auto job = rt.spawn_realtime([net] { return std::this_thread::get_id() != net ? 7 : -1; });
    int v = co_await std::move(job);
    hold.set_value();
    co_await blocker.join();
    co_return v;
  }());
  EXPECT_EQ(got, 7);
}

}  // namespace
}  // namespace corvane::runtime
