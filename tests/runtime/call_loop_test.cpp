// Live calls on the call loops: spread in turn over single-thread loops
// apart from the network threads, and cancelled and unwound on their own
// loop when the runtime shuts down. Their tasks run on the loop itself, with
// no strand, and behave as tasks on a strand do.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "i18n/language.hpp"
#include "runtime/channel.hpp"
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

asio::awaitable<void> mark_started(std::mutex* held, std::atomic<bool>* started) {
  std::lock_guard lock(*held);
  started->store(true);
  co_return;
}

// Spawns a task that takes the lock the spawner holds meanwhile.
asio::awaitable<bool> spawn_under_a_lock(asio::io_context* loop) {
  std::mutex held;
  std::atomic<bool> started{false};
  JoinHandle<void> child;
  bool started_inside;
  {
    std::lock_guard lock(held);
    child = spawn(*loop, mark_started(&held, &started));
    started_inside = started.load();
  }
  co_await child.join();
  co_return !started_inside && started.load();
}

TEST(CallLoops, ATaskSpawnedFromItsOwnLoopStartsAfterSpawnReturns) {
  Runtime rt({.network_threads = 1, .call_loops = 1});
  asio::io_context* loop = &rt.call_io();
  EXPECT_TRUE(spawn(*loop, spawn_under_a_lock(loop)).wait());
}

// Reads until the stream ends, checking the language after each resumption
// (from the channel, from a blocking job) and in the job.
asio::awaitable<int> language_mismatches(Runtime* rt, Receiver<int>* rx, std::uint8_t expected) {
  int mismatches = 0;
  for (;;) {
    auto item = co_await rx->recv();
    if (!item) co_return mismatches;
    if (ui_language_current() != expected) ++mismatches;
    const auto in_job = co_await rt->spawn_blocking([] { return ui_language_current(); });
    if (in_job != expected || ui_language_current() != expected) ++mismatches;
  }
}

TEST(CallLoops, TasksTakingTurnsOnOneLoopEachKeepTheirLanguage) {
  ui_language_set(UiLanguage::Ro);
  Runtime rt({.network_threads = 1, .blocking_threads = 2, .call_loops = 1});
  auto [to_en, en_rx] = unbounded_channel<int>();
  auto [to_es, es_rx] = unbounded_channel<int>();
  auto english = rt.spawn_call(language_mismatches(&rt, &en_rx, 1), {.language = 1});
  auto spanish = rt.spawn_call(language_mismatches(&rt, &es_rx, 3), {.language = 3});
  for (int i = 0; i < 200; ++i) {
    to_en.try_send(i);
    to_es.try_send(i);
  }
  to_en.close();
  to_es.close();
  EXPECT_EQ(english.wait(), 0);
  EXPECT_EQ(spanish.wait(), 0);
}

// Marks that it waits; the mark and the wait are one handler of the loop.
asio::awaitable<void> wait_for_ever(Receiver<int>* rx, std::atomic<bool>* waiting) {
  waiting->store(true);
  co_await rx->recv();
}

TEST(CallLoops, AbortFromAnotherThreadEndsATaskWaitingOnItsLoop) {
  Runtime rt({.network_threads = 1, .call_loops = 1});
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<bool> waiting{false};
  auto task = rt.spawn_call(wait_for_ever(&rx, &waiting));
  while (!waiting.load()) std::this_thread::yield();
  task.abort();
  EXPECT_THROW(task.wait(), boost::system::system_error);
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A listener hands each new connection to the next loop: its first socket
// there must need no descriptor but its own, or a process out of them would
// fail in the middle of an accept.
TEST(CallLoops, EachLoopsFirstSocketTakesOnlyItsOwnDescriptor) {
  Runtime rt({.network_threads = 2, .call_loops = 3});
  const std::size_t before = open_descriptors();
  std::vector<asio::ip::tcp::socket> sockets;
  for (int i = 0; i < 3; ++i) sockets.emplace_back(rt.call_io()).open(asio::ip::tcp::v4());
  sockets.emplace_back(rt.network_io()).open(asio::ip::tcp::v4());
  EXPECT_EQ(open_descriptors() - before, sockets.size());
}

}  // namespace
}  // namespace corvane::runtime
