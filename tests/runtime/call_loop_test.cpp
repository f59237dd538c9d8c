// Live calls on the call loops: spread in turn over single-thread loops
// apart from the network threads, and cancelled and unwound on their own
// loop when the runtime shuts down.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

// The thread the task runs on after it has waited once on the clock.
asio::awaitable<std::thread::id> thread_after_a_wait(Runtime* rt) {
  co_await sleep_until(rt->clock(), rt->clock().now() + 1ms);
  co_return std::this_thread::get_id();
}

asio::awaitable<std::thread::id> thread_now() { co_return std::this_thread::get_id(); }

TEST(CallLoops, CallsTakeTheLoopsInTurnEachOnOneThreadApartFromTheNetworkThreads) {
  Runtime rt({.network_threads = 2, .call_loops = 3});
  std::set<std::thread::id> network;
  for (int i = 0; i < 8; ++i) network.insert(rt.block_on(thread_now()));
  std::vector<JoinHandle<std::thread::id>> calls;
  for (int i = 0; i < 9; ++i) calls.push_back(rt.spawn_call(thread_after_a_wait(&rt)));
  std::vector<std::thread::id> on;
  for (auto& c : calls) on.push_back(c.wait());
  const std::set<std::thread::id> loops(on.begin(), on.end());
  EXPECT_EQ(loops.size(), 3u);
  for (std::size_t i = 0; i < on.size(); ++i) {
    EXPECT_FALSE(network.contains(on[i])) << i;
    EXPECT_EQ(on[i], on[i % 3]) << i;
  }
}

TEST(CallLoops, WithoutLoopsCallsRunOnTheNetworkThreads) {
  Runtime rt({.network_threads = 1});
  EXPECT_EQ(&rt.call_io(), &rt.io());
  const auto network = rt.block_on(thread_now());
  EXPECT_EQ(rt.spawn_call(thread_after_a_wait(&rt)).wait(), network);
}

// Set when destroyed, with the thread it was destroyed on.
struct Watch {
  std::promise<std::thread::id>* gone;
  ~Watch() { gone->set_value(std::this_thread::get_id()); }
};

asio::awaitable<void> park_for_an_hour(Runtime* rt, std::promise<std::thread::id>* gone,
                                       std::promise<std::thread::id>* running) {
  Watch watch{gone};
  running->set_value(std::this_thread::get_id());
  co_await sleep_until(rt->clock(), rt->clock().now() + 1h);
}

TEST(CallLoops, ShutdownUnwindsAParkedCallOnItsOwnLoop) {
  std::promise<std::thread::id> gone, running;
  auto destroyed_on = gone.get_future();
  auto ran_on = running.get_future();
  {
    Runtime rt({.network_threads = 1, .call_loops = 2});
    rt.spawn_call(park_for_an_hour(&rt, &gone, &running)).detach();
    ASSERT_EQ(ran_on.wait_for(10s), std::future_status::ready);
    rt.shutdown();
    ASSERT_EQ(destroyed_on.wait_for(0s), std::future_status::ready);
  }
  EXPECT_EQ(destroyed_on.get(), ran_on.get());
}

}  // namespace
}  // namespace corvane::runtime
