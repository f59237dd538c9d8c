// Channels: end of stream, receiver gone, one-shot, receive with deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_until.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane::runtime;
using namespace std::chrono_literals;

namespace {

asio::awaitable<std::vector<int>> drain(Receiver<int> rx) {
  std::vector<int> got;
  while (auto v = co_await rx.recv()) got.push_back(*v);
  co_return got;
}

std::vector<int> iota(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

}  // namespace

TEST(Channel, DroppingTheLastSenderEndsTheStreamAfterEveryItem) {
  // Capacities where the sentinel fits and where the buffer is full when
  // the sender goes (asio would throw the buffer away on close).
  for (std::size_t cap : {std::size_t(1), std::size_t(4), std::size_t(64)}) {
    Runtime rt;
    auto [tx, rx] = bounded_channel<int>(cap);
    int n = static_cast<int>(cap);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(tx.try_send(i));
    EXPECT_FALSE(tx.try_send(99)) << "buffer should be full";
    tx.close();
    EXPECT_EQ(rt.block_on(drain(std::move(rx))), iota(n)) << "capacity " << cap;
  }
}

TEST(Channel, StreamEndsOnlyWhenEverySenderIsGone) {
  Runtime rt;
  auto [tx, rx] = unbounded_channel<int>();
  auto reader = rt.spawn(drain(std::move(rx)));
  auto writer = [](Sender<int> tx, int from) -> asio::awaitable<void> {
    for (int i = from; i < from + 1000; ++i) co_await tx.send(i);
  };
  auto a = rt.spawn(writer(tx, 0));
  auto b = rt.spawn(writer(tx, 1000));
  a.wait();
  ASSERT_TRUE(tx.try_send(5000));
  b.wait();
  EXPECT_FALSE(reader.is_finished());
  tx.close();
  auto got = reader.wait();
  ASSERT_EQ(got.size(), 2001u);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got.back(), 5000);
  got.pop_back();
  EXPECT_EQ(got, iota(2000));
}

TEST(Channel, SendersLearnWhenTheReceiverIsGone) {
  Runtime rt({.network_threads = 1});
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  // A sender waiting for room is released (false) when the receiver goes.
  auto blocked = rt.spawn([](Sender<int> tx) -> asio::awaitable<bool> { co_return co_await tx.send(2); }(tx));
  // The one network thread runs the task up to its wait for room before
  // anything posted after it.
  std::promise<void> parked;
  asio::post(rt.io(), [&] { parked.set_value(); });
  parked.get_future().wait();
  EXPECT_FALSE(blocked.is_finished());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(blocked.wait());
  EXPECT_TRUE(tx.receiver_closed());
  EXPECT_FALSE(tx.try_send(3));
  EXPECT_FALSE(rt.block_on([](Sender<int> tx) -> asio::awaitable<bool> { co_return co_await tx.send(4); }(tx)));
}

TEST(Channel, RefusedTrySendLeavesTheValue) {
  auto [tx, rx] = bounded_channel<std::string>(1);
  std::string first = "first", second = "second";
  ASSERT_TRUE(tx.try_send(std::move(first)));
  EXPECT_FALSE(tx.try_send(std::move(second)));
  EXPECT_EQ(second, "second");
  auto r = rx.try_recv();
  ASSERT_TRUE(r.has_item());
  EXPECT_EQ(*r.item, "first");
  EXPECT_EQ(rx.try_recv().status, RecvStatus::empty);
  tx.close();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::ended);
}

TEST(Channel, Oneshot) {
  Runtime rt;
  {
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_TRUE(tx.send("hello"));
    EXPECT_FALSE(tx.send("again"));
    auto v = rt.block_on([](Receiver<std::string> rx) -> asio::awaitable<std::optional<std::string>> {
      auto v = co_await rx.recv();
      co_return v;
    }(std::move(rx)));
    EXPECT_EQ(v, "hello");
  }
  {
    // The sender dropped unused: the receiver learns there will be nothing.
    auto [tx, rx] = oneshot<int>();
    auto waiting = rt.spawn([](Receiver<int> rx) -> asio::awaitable<std::optional<int>> {
      co_return co_await rx.recv();
    }(std::move(rx)));
    { auto gone = std::move(tx); }
    EXPECT_EQ(waiting.wait(), std::nullopt);
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(Channel, DeadlineTimesOutThenTheNextItemStillArrives) {
  ManualClock clock;
  Runtime rt({.clock = &clock});
  auto [tx, rx] = unbounded_channel<int>();
  auto task = rt.spawn([](Receiver<int> rx, Clock& clock) -> asio::awaitable<std::vector<Received<int>>> {
    std::vector<Received<int>> seen;
    for (int i = 0; i < 3; ++i) {
      auto r = co_await rx.recv_for(clock, 100ms);
      seen.push_back(r);
    }
    co_return seen;
  }(std::move(rx), clock));
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(99ms);
  EXPECT_FALSE(task.is_finished());
  clock.advance(1ms);
  ASSERT_TRUE(clock.wait_pending(1));  // second receive armed
  tx.try_send(2);
  // The item cancelled the second deadline's timer; the third receive waits.
  ASSERT_TRUE(clock.wait_pending(1));
  tx.close();
  auto seen = task.wait();
  EXPECT_EQ(seen[0].status, RecvStatus::timed_out);
  EXPECT_EQ(seen[1].status, RecvStatus::item);
  EXPECT_EQ(seen[1].item, 2);
  EXPECT_EQ(seen[2].status, RecvStatus::ended);
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(Channel, CancelledOrTimedOutReceiveLeavesTheChannelWhole) {
  // After a receive ends without an item (its task aborted, or its deadline
  // passed), the buffer still takes items at once and nothing was consumed.
  for (bool abort : {true, false}) {
    ManualClock clock;
    Runtime rt({.clock = &clock});
    auto [tx, rx] = unbounded_channel<int>();
    auto waiting = rt.spawn([](Receiver<int>& rx, Clock& clock) -> asio::awaitable<RecvStatus> {
      auto r = co_await rx.recv_for(clock, 1h);
      co_return r.status;
    }(rx, clock));
    ASSERT_TRUE(clock.wait_pending(1));
    if (abort) {
      waiting.abort();
      EXPECT_THROW(waiting.wait(), boost::system::system_error);
    } else {
      clock.advance(1h);
      EXPECT_EQ(waiting.wait(), RecvStatus::timed_out);
    }
    EXPECT_EQ(clock.pending(), 0u);
    EXPECT_TRUE(tx.try_send(7)) << (abort ? "after abort" : "after timeout");
    EXPECT_TRUE(tx.try_send(8));
    auto r = rx.try_recv();
    ASSERT_TRUE(r.has_item());
    EXPECT_EQ(*r.item, 7);
  }
}

TEST(Channel, WaitForTheReceiverLeaving) {
  Runtime rt;
  auto [tx, rx] = unbounded_channel<int>();
  // The wait is no sender: with it pending, the last sender going still
  // ends the stream, and it is awaited by another task after that.
  auto gone = tx.receiver_gone();
  auto watcher = rt.spawn(std::move(gone));
  ASSERT_TRUE(tx.try_send(1));
  tx.close();
  EXPECT_EQ(rt.block_on(drain(std::move(rx))), std::vector<int>{1});
  watcher.wait();  // the drain's end dropped the receiver

  // Already gone: returns at once.
  auto [tx2, rx2] = bounded_channel<int>(1);
  { auto leave = std::move(rx2); }
  rt.block_on(tx2.receiver_gone());
}

TEST(Channel, CancelledWaitForTheReceiverLeavingLeavesTheChannelWhole) {
  Runtime rt;
  auto [tx, rx] = bounded_channel<int>(1);
  auto watcher = rt.spawn(tx.receiver_gone());
  EXPECT_FALSE(watcher.is_finished());
  watcher.abort();
  EXPECT_THROW(watcher.wait(), boost::system::system_error);
  // The channel works on; the receiver going later completes a new wait
  // and nothing of the cancelled one is called.
  ASSERT_TRUE(tx.try_send(5));
  auto r = rx.try_recv();
  ASSERT_TRUE(r.has_item());
  EXPECT_EQ(*r.item, 5);
  auto again = rt.spawn(tx.receiver_gone());
  { auto leave = std::move(rx); }
  again.wait();
  EXPECT_TRUE(tx.receiver_closed());
}

namespace {

// Receives until a time out or the end, moving the shared deadline to
// `limit` after each item; `got` counts the items taken.
asio::awaitable<RecvStatus> read_with_limit(Receiver<int>& rx, Clock& clock, ReceiveDeadline& deadline,
                                            Duration limit, std::atomic<int>& got) {
  for (;;) {
    auto r = co_await rx.recv_until(deadline);
    if (!r.has_item()) co_return r.status;
    deadline.set(clock.now() + limit);
    got.fetch_add(1);
  }
}

void wait_for(const std::atomic<int>& n, int want) {
  corvane::testing::wait_until([&] { return n.load() >= want; }, 20s, 1ms);
  ASSERT_EQ(n.load(), want);
}

}  // namespace

TEST(Channel, ASharedDeadlineMovedLaterKeepsItsTimerUntilItFires) {
  ManualClock clock;
  Runtime rt({.clock = &clock});
  auto [tx, rx] = unbounded_channel<int>();
  ReceiveDeadline deadline(clock, clock.now() + 100ms);
  std::atomic<int> got{0};
  auto task = rt.spawn(read_with_limit(rx, clock, deadline, 100ms, got));
  ASSERT_TRUE(clock.wait_pending(1));
  const auto armed = clock.armed_total();
  clock.advance(60ms);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.try_send(i));
  wait_for(got, 3);  // the deadline is now at 160 ms, the timer still at 100
  EXPECT_EQ(clock.armed_total(), armed) << "items and receives armed no timer";
  clock.advance(60ms);  // the timer fires early and arms itself once more
  ASSERT_TRUE(clock.wait_pending(1));
  EXPECT_EQ(clock.armed_total(), armed + 1);
  EXPECT_FALSE(task.is_finished());
  clock.advance(40ms);
  EXPECT_EQ(task.wait(), RecvStatus::timed_out);
  EXPECT_EQ(got.load(), 3);
  // The channel is whole: an item sent after the time out is still there,
  // and a receive with the passed deadline takes it.
  ASSERT_TRUE(tx.try_send(7));
  auto r = rt.block_on(rx.recv_until(deadline));
  ASSERT_TRUE(r.has_item());
  EXPECT_EQ(*r.item, 7);
}

TEST(Channel, ASharedDeadlineMovedEarlierTimesOutThereAndCancellingLeavesNoTimer) {
  ManualClock clock;
  Runtime rt({.clock = &clock});
  auto [tx, rx] = unbounded_channel<int>();
  ReceiveDeadline deadline(clock, clock.now() + 8s);
  std::atomic<int> got{0};
  auto task = rt.spawn(read_with_limit(rx, clock, deadline, 1s, got));
  ASSERT_TRUE(clock.wait_pending(1));
  ASSERT_TRUE(tx.try_send(1));
  wait_for(got, 1);
  clock.advance(999ms);
  EXPECT_FALSE(task.is_finished());
  clock.advance(1ms);
  EXPECT_EQ(task.wait(), RecvStatus::timed_out) << "at the moved deadline, not the first one";
  EXPECT_EQ(clock.pending(), 0u);

  // The task cancelled while it waits: aborted, not timed out, and the
  // deadline's timer goes with the deadline.
  {
    ReceiveDeadline again(clock, clock.now() + 1h);
    std::atomic<int> none{0};
    auto waiting = rt.spawn(read_with_limit(rx, clock, again, 1h, none));
    ASSERT_TRUE(clock.wait_pending(1));
    waiting.abort();
    EXPECT_THROW(waiting.wait(), boost::system::system_error);
  }
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_EQ(*rx.try_recv().item, 2);
}
