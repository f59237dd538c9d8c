// The manual clock and coalescing intervals.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/channel.hpp"
#include "runtime/interval.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane::runtime;
using namespace std::chrono_literals;

// Drives coroutine sleeps, an interval and raw timer waits from a clock that moves only when a
// test advances it, so due times are exact and need no real sleeping. The usual handshake is to
// wait until the expected timers are pending, advance, then wait for the task or value the advance
// releases. Each test declares its clock before the runtime that points to it, so the clock is
// destroyed last.
TEST(ManualClock, TimersFireOnlyWhenAdvancedInDeadlineOrder) {
  ManualClock clock;
  Runtime rt({.network_threads = 1, .clock = &clock});
  auto start = clock.now();
  auto wall = clock.wall_now();
  std::mutex mu;
  std::vector<int> order;
  auto sleeper = [](Clock& c, int ms, std::mutex& mu, std::vector<int>& order) -> asio::awaitable<void> {
    co_await sleep_for(c, std::chrono::milliseconds(ms));
    std::lock_guard lock(mu);
    order.push_back(ms);
  };
  auto a = rt.spawn(sleeper(clock, 30, mu, order));
  auto b = rt.spawn(sleeper(clock, 10, mu, order));
  auto c = rt.spawn(sleeper(clock, 20, mu, order));
  // A relative sleep counts from the moment it starts, so advancing before all three are armed
  // would push the late ones past the 30 ms the test covers.
  ASSERT_TRUE(clock.wait_pending(3));
  clock.advance(15ms);
  b.wait();
  EXPECT_EQ(clock.pending(), 2u);
  // Reaches exactly 30 ms, so the 20 and 30 ms sleeps fall due in one advance and must still
  // finish in that order.
  clock.advance(15ms);
  a.wait();
  c.wait();
  EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(clock.now() - start, 30ms);
  EXPECT_EQ(clock.wall_now() - wall, 30ms);
}

TEST(ManualClock, PastDeadlineCompletesAtOnce) {
  ManualClock clock;
  Runtime rt({.clock = &clock});
  // Nothing advances this clock, so a sleep that armed a timer here would never return.
  rt.block_on([](Clock& c) -> asio::awaitable<void> { co_await sleep_until(c, c.now() - 1s); }(clock));
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(ManualClock, WaitArmedForSeesATimerArmedSinceForThatInstantOnly) {
  ManualClock clock;
  Runtime rt({.clock = &clock});
  const auto at = clock.now() + 20ms;
  auto before = rt.spawn(sleep_until(clock, at));
  ASSERT_TRUE(clock.wait_armed_for(at));
  // Taken once the first timer is armed, so a wait given this count leaves that timer out.
  const auto since = clock.armed_total();
  auto elsewhen = rt.spawn(sleep_until(clock, at + 1ms));
  ASSERT_TRUE(clock.wait_pending(2));
  // The second timer is known to be armed by now, so the zero timeout fails because its instant
  // differs, not because it is late.
  EXPECT_FALSE(clock.wait_armed_for(at, since, 0ms)) << "one armed before, one for another instant";
  auto anew = rt.spawn(sleep_until(clock, at));
  EXPECT_TRUE(clock.wait_armed_for(at, since));
  clock.advance(20ms);
  before.wait();
  anew.wait();
  EXPECT_FALSE(clock.wait_armed_for(at, 0, 0ms)) << "fired";
  clock.advance(1ms);
  elsewhen.wait();
}

TEST(Interval, MissedTicksMergeAndTheScheduleStaysAligned) {
  ManualClock clock;
  Runtime rt({.clock = &clock});
  auto t0 = clock.now();
  auto [tx, rx] = unbounded_channel<std::pair<std::uint64_t, TimePoint>>();
  // The closure is a temporary that is gone while the coroutine runs on, so the clock and sender
  // come in as parameters, not captures.
  auto ticker = rt.spawn([](Clock& c, Sender<std::pair<std::uint64_t, TimePoint>> tx) -> asio::awaitable<void> {
    Interval iv(c, 20ms);
    for (;;) {
      std::uint64_t n = co_await iv.tick();
      tx.try_send(std::make_pair(n, iv.next_tick()));
    }
  }(clock, std::move(tx)));
  auto next = [&] {
    return rt.block_on([](Receiver<std::pair<std::uint64_t, TimePoint>>& rx) -> asio::awaitable<std::pair<std::uint64_t, TimePoint>> {
      co_return *co_await rx.recv();
    }(rx));
  };
  // First tick at once, then one per period.
  EXPECT_EQ(next(), std::make_pair(std::uint64_t(1), t0 + 20ms));
  // The ticker sends before it loops back to wait, so a received value does not show that its next
  // timer is armed.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(20ms);
  EXPECT_EQ(next(), std::make_pair(std::uint64_t(1), t0 + 40ms));
  // Woken at 115 ms: the ticks due at 40, 60, 80 and 100 come as one, and
  // the next stays on the 20 ms grid.
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(95ms);
  EXPECT_EQ(next(), std::make_pair(std::uint64_t(4), t0 + 120ms));
  ASSERT_TRUE(clock.wait_pending(1));
  // 115 + 5 ms lands on the grid at 120; a schedule restarted at the wake-up would not be due
  // until 135.
  clock.advance(5ms);
  EXPECT_EQ(next(), std::make_pair(std::uint64_t(1), t0 + 140ms));
}

TEST(ManualClock, ConcurrentAdvancesFireInDeadlineOrder) {
  // Timers 1 us apart on one strand, fired by two threads advancing the
  // clock 1 us at a time: the strand sees them in deadline order.
  constexpr int kTimers = 200;
  ManualClock clock;
  Runtime rt({.network_threads = 4, .clock = &clock});
  for (int round = 0; round < 100; ++round) {
    auto strand = asio::make_strand(rt.io());
    std::mutex mu;
    std::condition_variable all_fired;
    std::vector<int> order;
    auto start = clock.now();
    for (int i = 1; i <= kTimers; ++i) {
      async_wait_until(clock, start + std::chrono::microseconds(i),
                       asio::bind_executor(strand, [&, i](error_code ec) {
                         std::lock_guard lock(mu);
                         // A failed wait is stored as a negative number, which cannot pass both
                         // the sorted check and the check that 1 comes first.
                         order.push_back(ec ? -i : i);
                         if (order.size() == kTimers) all_fired.notify_all();
                       }));
    }
    auto advance = [&] {
      // Two threads of 200 steps move the clock 400 us, past the last deadline at 200 us.
      for (int i = 0; i < kTimers; ++i) clock.advance(1us);
    };
    std::thread a(advance), b(advance);
    a.join();
    b.join();
    std::unique_lock lock(mu);
    // Joining the threads does not mean the strand has run every handler, and the handlers use
    // this round's locals by reference.
    ASSERT_TRUE(all_fired.wait_for(lock, 30s, [&] { return order.size() == kTimers; })) << "round " << round;
    ASSERT_TRUE(std::is_sorted(order.begin(), order.end()) && order.front() == 1)
        << "round " << round << ": out of deadline order";
  }
}
