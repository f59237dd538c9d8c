// Channel throughput between two tasks, with and without a deadline on
// every receive, and the cost of a blocking-pool round trip.
#include <benchmark/benchmark.h>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace corvane::runtime;

namespace {

// The sender is taken by value and goes away with this coroutine. That ends the channel, which is
// what lets the consumers leave their loops.
asio::awaitable<void> produce(Sender<int> tx, int n) {
  for (int i = 0; i < n; ++i) co_await tx.send(i);
}

asio::awaitable<long> consume(Receiver<int> rx) {
  // The values 0 to 99,999 add up to 4,999,950,000, more than a 32-bit integer holds.
  long sum = 0;
  while (auto v = co_await rx.recv()) sum += *v;
  co_return sum;
}

asio::awaitable<long> consume_with_deadline(Receiver<int> rx, Clock& clock) {
  long sum = 0;
  for (;;) {
    // A receive that times out gives neither an item nor `ended`, so the loop just tries again;
    // only the end of the channel stops it.
    auto r = co_await rx.recv_for(clock, std::chrono::seconds(1));
    if (r.status == RecvStatus::ended) break;
    if (r.has_item()) sum += *r.item;
  }
  co_return sum;
}

void BM_ChannelThroughput(benchmark::State& state) {
  const int n = 100'000;
  const bool deadline = state.range(1) != 0;
  Runtime rt({.network_threads = 2});
  for (auto _ : state) {
    auto [tx, rx] = bounded_channel<int>(static_cast<std::size_t>(state.range(0)));
    auto p = rt.spawn(produce(std::move(tx), n));
    auto c = deadline ? rt.spawn(consume_with_deadline(std::move(rx), rt.clock())) : rt.spawn(consume(std::move(rx)));
    // Both tasks are already running here. At capacity 1 the producer can finish only while the
    // consumer drains the channel, so waiting before spawning the consumer would hang.
    p.wait();
    benchmark::DoNotOptimize(c.wait());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChannelThroughput)
    ->ArgNames({"capacity", "deadline"})
    ->Args({1, 0})
    ->Args({64, 0})
    ->Args({64, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SpawnBlockingRoundTrip(benchmark::State& state) {
  Runtime rt({.network_threads = 1, .blocking_threads = 2});
  const int n = 10'000;
  for (auto _ : state) {
    // The runtime and the count are parameters, not captures: parameters live in the coroutine's
    // frame, captures in the lambda object.
    long r = rt.block_on([](Runtime& rt, int n) -> asio::awaitable<long> {
      long sum = 0;
      for (int i = 0; i < n; ++i) {
        // Each result is awaited before the next job is posted, so one job at most is in the pool.
        int v = co_await rt.spawn_blocking([i] { return i; });
        sum += v;
      }
      co_return sum;
    }(rt, n));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SpawnBlockingRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
