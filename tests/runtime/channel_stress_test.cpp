// Many items through a bounded channel while a deadline races every receive.
#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane::runtime;
using namespace std::chrono_literals;

TEST(ChannelStress, DeadlineRacingEveryReceiveLosesNothing) {
  constexpr int kItems = 200'000;
  Runtime rt({.network_threads = 4});
  auto [tx, rx] = bounded_channel<int>(16);
  auto producer = rt.spawn([](Sender<int> tx, Clock& clock) -> asio::awaitable<void> {
    for (int i = 0; i < kItems; ++i) {
      co_await tx.send(i);
      // Now and then the producer pauses, so the consumer also finds the
      // channel empty and its deadline gets a chance to win.
      if (i % 1000 == 999) co_await sleep_for(clock, 200us);
    }
  }(std::move(tx), rt.clock()));
  struct Outcome {
    int received = 0;
    int out_of_order = 0;
    int timeouts = 0;
  };
  auto consumer = rt.spawn([](Receiver<int> rx, Clock& clock) -> asio::awaitable<Outcome> {
    Outcome o;
    for (unsigned i = 0;; ++i) {
      // Deadlines from "already passed" to a few microseconds: the timer
      // and the item arrive together as often as not.
      auto r = co_await rx.recv_until(clock, clock.now() + std::chrono::microseconds(i % 4));
      if (r.status == RecvStatus::timed_out) {
        ++o.timeouts;
        continue;
      }
      if (r.status == RecvStatus::ended) break;
      if (*r.item != o.received) ++o.out_of_order;
      ++o.received;
    }
    co_return o;
  }(std::move(rx), rt.clock()));
  producer.wait();
  Outcome o = consumer.wait();
  EXPECT_EQ(o.received, kItems);
  EXPECT_EQ(o.out_of_order, 0);
  EXPECT_GT(o.timeouts, 0) << "the deadline never won a race; the test proved nothing";
}
