// What telling whose a connection is costs a listener at each accept: the
// kernel's lookup of the other end of one loopback connection, and beside
// it the accept of a connection without the lookup.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "common/loopback_listener.hpp"
#include "platform/descriptor_limit.hpp"
#include "runtime/peer_account.hpp"

using namespace corvane::runtime;

namespace {

// One lookup of an accepted connection, among 512 open ones (a full room).
void BM_PeerAccountLookup(benchmark::State& state) {
  // 1,024 descriptors and more: past the usual soft limit, as the program raises it.
  corvane::descriptor_limit_raise();
  corvane::testing::LoopbackListener loopback;
  PeerAccounts accounts;
  std::vector<std::pair<int, int>> open;
  for (int i = 0; i < 512; ++i) open.push_back(loopback.connection());
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(accounts.room_of(open[next++ % open.size()].second));
  }
  if (accounts.account_of(open.front().second) != own_account()) state.SkipWithError("the lookup failed");
  for (auto [c, a] : open) {
    ::close(c);
    ::close(a);
  }
}
BENCHMARK(BM_PeerAccountLookup);

// A connection opened, accepted and closed, with the lookup at its accept
// or without: what the lookup adds to the whole accept.
void BM_AcceptWithLookup(benchmark::State& state) {
  corvane::testing::LoopbackListener loopback;
  PeerAccounts accounts;
  const bool lookup = state.range(0) != 0;
  for (auto _ : state) {
    auto [c, a] = loopback.connection();
    if (lookup) benchmark::DoNotOptimize(accounts.room_of(a));
    linger reset{1, 0};  // no time-wait sockets piling up
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(c);
    ::close(a);
  }
}
BENCHMARK(BM_AcceptWithLookup)->Arg(0)->Arg(1);

}  // namespace
