// Many items through a bounded channel while a deadline races every receive.
#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane::runtime;
using namespace std::chrono_literals;

TEST(ChannelStress, DeadlineRacingEveryReceiveLosesNothing) {
  constexpr int kItems = 200'000;
  constexpr int kPauseEvery = 1000;
  Runtime rt({.network_threads = 4});
  auto [tx, rx] = bounded_channel<int>(16);
  // After every kPauseEvery-th item the producer waits until the consumer
  // has drained the channel and a deadline has won on the empty channel: so
  // deadlines win in every run, however busy the machine, and between the
  // pauses they race items arriving on other threads.
  auto [resume_tx, resume_rx] = unbounded_channel<int>();
  auto producer = rt.spawn([](Sender<int> tx, Receiver<int> resume) -> asio::awaitable<void> {
    for (int i = 0; i < kItems; ++i) {
      co_await tx.send(i);
      if (i % kPauseEvery == kPauseEvery - 1) co_await resume.recv();
    }
  }(std::move(tx), std::move(resume_rx)));
  struct Outcome {
    int received = 0;
    int out_of_order = 0;
    int timeouts = 0;
    int timeouts_while_paused = 0;
  };
  auto consumer = rt.spawn([](Receiver<int> rx, Sender<int> resume, Clock& clock) -> asio::awaitable<Outcome> {
    Outcome o;
    for (unsigned i = 0;; ++i) {
      // Deadlines from "already passed" to a few microseconds: the timer
      // and the item arrive together as often as not.
      auto r = co_await rx.recv_until(clock, clock.now() + std::chrono::microseconds(i % 4));
      if (r.status == RecvStatus::timed_out) {
        ++o.timeouts;
        // The producer is parked after the last item read: nothing can
        // arrive, and the deadline won on an empty channel.
        if (o.received > 0 && o.received % kPauseEvery == 0 && o.received / kPauseEvery > o.timeouts_while_paused) {
          ++o.timeouts_while_paused;
          resume.try_send(o.received);
        }
        continue;
      }
      if (r.status == RecvStatus::ended) break;
      if (*r.item != o.received) ++o.out_of_order;
      ++o.received;
    }
    co_return o;
  }(std::move(rx), std::move(resume_tx), rt.clock()));
  producer.wait();
  Outcome o = consumer.wait();
  EXPECT_EQ(o.received, kItems);
  EXPECT_EQ(o.out_of_order, 0);
  EXPECT_EQ(o.timeouts_while_paused, kItems / kPauseEvery);
  EXPECT_GE(o.timeouts, o.timeouts_while_paused);
}
