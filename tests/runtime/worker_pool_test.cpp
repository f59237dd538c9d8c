// The worker pools behind spawn_blocking and spawn_realtime.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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
