// The network threads: each runs an io_context of its own, and tasks take
// the threads in turn, so a thread held up holds up only its own tasks and
// a hand-off to a task wakes the one thread it runs on.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/connection_home.hpp"
#include "runtime/runtime.hpp"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

struct Where {
  std::string thread;
  asio::io_context* io;
};

asio::awaitable<Where> where() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  auto ex = co_await asio::this_coro::executor;
  co_return Where{name, &static_cast<asio::io_context&>(asio::query(ex, asio::execution::context))};
}

TEST(NetworkThreads, TasksTakeTheThreadsInTurnEachWithItsOwnContext) {
  Runtime rt({.network_threads = 3});
  std::vector<JoinHandle<Where>> tasks;
  for (int i = 0; i < 9; ++i) tasks.push_back(rt.spawn(where()));
  std::vector<Where> on;
  for (auto& t : tasks) on.push_back(t.wait());
  std::set<std::string> threads;
  std::set<asio::io_context*> contexts;
  for (std::size_t i = 0; i < on.size(); ++i) {
    threads.insert(on[i].thread);
    contexts.insert(on[i].io);
    EXPECT_EQ(on[i].thread, on[i % 3].thread) << i;
    EXPECT_EQ(on[i].io, on[i % 3].io) << i;
  }
  EXPECT_EQ(threads, (std::set<std::string>{"net-0", "net-1", "net-2"}));
  EXPECT_EQ(contexts.size(), 3u);
  // The process's own objects live on the first thread's context.
  EXPECT_TRUE(contexts.contains(&rt.io()));
  for (const auto& w : on)
    if (w.io == &rt.io()) EXPECT_EQ(w.thread, "net-0");
}

asio::awaitable<void> hold_thread(std::atomic<bool>* holding, std::atomic<bool>* release) {
  holding->store(true);
  while (!release->load()) std::this_thread::sleep_for(1ms);
  co_return;
}

TEST(NetworkThreads, AThreadHeldUpHoldsUpOnlyItsOwnTasks) {
  Runtime rt({.network_threads = 2});
  std::atomic<bool> holding{false}, release{false};
  auto held = rt.spawn(hold_thread(&holding, &release));
  while (!holding.load()) std::this_thread::sleep_for(1ms);
  // The next task is the other thread's: it runs while the first is held.
  auto next = rt.spawn(where());
  EXPECT_EQ(next.wait().thread, "net-1");
  EXPECT_FALSE(held.is_finished());
  release.store(true);
  held.wait();
}

TEST(NetworkThreads, ShareOneHomeForIdleConnectionsThatNoCallLoopShares) {
  Runtime rt({.network_threads = 3, .call_loops = 2});
  std::set<const void*> network_homes;
  for (int i = 0; i < 3; ++i) network_homes.insert(connection_home(rt.network_io()));
  EXPECT_EQ(network_homes.size(), 1u);
  asio::io_context& a = rt.call_io();
  asio::io_context& b = rt.call_io();
  ASSERT_NE(&a, &b);
  EXPECT_EQ(connection_home(a), &a);
  EXPECT_EQ(connection_home(b), &b);
  EXPECT_FALSE(network_homes.contains(connection_home(a)));
}

}  // namespace
}  // namespace corvane::runtime
