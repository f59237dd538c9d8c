// The wake-up signal: notify_one wakes one waiter or keeps one signal,
// notify_all wakes everyone waiting and keeps nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane::runtime;

namespace {

// There is no time limit here: a condition that never comes true hangs the test instead of failing
// it.
template <typename F>
void until(F ready) {
  while (!ready()) std::this_thread::yield();
}

// The coroutine holds references, so the signal and the counter must outlive it; each test waits
// for its tasks before returning. The count rises only once the wait has ended normally.
asio::awaitable<void> wait_and_count(Notify& n, std::atomic<int>& woke) {
  co_await n.notified();
  ++woke;
}

TEST(Notify, OneSignalIsKeptWhileNobodyWaits) {
  Notify n;
  n.notify_one();
  n.notify_one();  // still one
  EXPECT_TRUE(n.try_take());
  EXPECT_FALSE(n.try_take());
  n.notify_all();  // nobody waits: nothing kept
  EXPECT_FALSE(n.try_take());

  Runtime rt;
  n.notify_one();
  // Without a kept signal this wait would have nobody to wake it, and block_on would not return.
  rt.block_on([](Notify& n) -> asio::awaitable<void> { co_await n.notified(); }(n));  // takes the kept one
  EXPECT_FALSE(n.try_take());
}

TEST(Notify, NotifyOneWakesOneWaiterInOrder) {
  Runtime rt({.network_threads = 2});
  Notify n;
  std::atomic<int> woke{0};
  auto a = rt.spawn(wait_and_count(n, woke));
  // The first task must be parked before the second is spawned; on two threads their order in the
  // queue would otherwise be left to chance.
  until([&] { return n.waiting() == 1; });
  auto b = rt.spawn(wait_and_count(n, woke));
  until([&] { return n.waiting() == 2; });
  n.notify_one();
  a.wait();
  EXPECT_EQ(woke, 1);
  EXPECT_EQ(n.waiting(), 1u);
  EXPECT_FALSE(b.is_finished());
  n.notify_one();
  b.wait();
  EXPECT_EQ(woke, 2);
  EXPECT_FALSE(n.try_take());
}

TEST(Notify, NotifyAllWakesEveryWaiter) {
  Runtime rt({.network_threads = 4});
  Notify n;
  std::atomic<int> woke{0};
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < 20; ++i) tasks.push_back(rt.spawn(wait_and_count(n, woke)));
  // All 20 must be parked first: notify_all keeps nothing, so a task arriving later would wait for
  // ever and hang the loop below.
  until([&] { return n.waiting() == 20; });
  n.notify_all();
  for (auto& t : tasks) t.wait();
  EXPECT_EQ(woke, 20);
  EXPECT_FALSE(n.try_take());
}

TEST(Notify, AbortedWaiterTakesNoSignal) {
  Runtime rt;
  Notify n;
  std::atomic<int> woke{0};
  auto a = rt.spawn(wait_and_count(n, woke));
  until([&] { return n.waiting() == 1; });
  a.abort();
  EXPECT_THROW(a.wait(), boost::system::system_error);
  EXPECT_EQ(n.waiting(), 0u);
  n.notify_one();  // nobody waits any more: kept
  EXPECT_TRUE(n.try_take());
}

}  // namespace
