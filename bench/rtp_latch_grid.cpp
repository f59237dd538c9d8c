// The media latch against what a network does to a caller: a caller at
// full pace (a packet every 20 ms) that sent first, its packets lost at
// random, delayed in order, or lost in one burst, beside a stranger at full
// pace that begins later (the caller from 0.5 s, the stranger from 0.6 s
// or 2 s, to 20 s). Counted: of 200 calls (one random seed each), how
// many the stranger takes, and at most how many of the caller's packets
// are dropped in one call. BM_LatchLossJitterGrid: random loss 0-5 % ×
// in-order jitter 0-60 ms, the stranger from 0.6 s and from 2 s, with its
// own SSRC and guessing the caller's; BM_LatchLossBursts: one burst of
// 40-200 ms at 1.5, 2.5 or 3.4 s, the stranger from 0.6 s. Target: no call
// lost in any cell.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "telephony/sip/rtp.hpp"

namespace {

using namespace corvane;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kSeeds = 200;
// The caller from 0.5 s (the first packet) to the call's end.
constexpr milliseconds kCallerFrom{500};
constexpr milliseconds kCallLength{20000};

struct Network {
  double loss = 0;            // each packet lost with this chance
  milliseconds jitter{0};     // each delayed up to this, in order
  milliseconds burst_at{0};   // one burst lost from here
  milliseconds burst_for{0};  // for this long (0: none)
};

struct Arrival {
  microseconds at;
  bool caller;
  sip::RtpLatch::Mark mark;
};

struct CallResult {
  bool lost = false;           // the stranger took the call
  int caller_dropped = 0;      // of the caller's packets that arrived
};

CallResult one_call(unsigned seed, const Network& net, milliseconds stranger_from, bool guesses_ssrc) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> chance(0, 1);
  std::vector<Arrival> all;
  microseconds previous{0};
  for (int i = 0; kCallerFrom + milliseconds(20 * i) < kCallLength; ++i) {
    const milliseconds sent = kCallerFrom + milliseconds(20 * i);
    const bool in_burst = net.burst_for.count() > 0 && sent >= net.burst_at && sent < net.burst_at + net.burst_for;
    const double delay = chance(rng) * double(microseconds(net.jitter).count());
    if (chance(rng) < net.loss || in_burst) continue;
    const microseconds at = std::max(microseconds(sent) + microseconds(std::int64_t(delay)), previous);
    previous = at;
    all.push_back({at, true, {0x3131, std::uint16_t(1000 + i), std::uint32_t(160000 + 160 * i)}});
  }
  const microseconds phase(std::int64_t(chance(rng) * 20000));
  const std::uint16_t seq0 = std::uint16_t(rng());
  const std::uint32_t ts0 = std::uint32_t(rng());
  for (int k = 0; microseconds(stranger_from) + phase + milliseconds(20 * k) < microseconds(kCallLength); ++k)
    all.push_back({microseconds(stranger_from) + phase + milliseconds(20 * k), false,
                   {guesses_ssrc ? 0x3131u : 0x5757u, std::uint16_t(seq0 + k), ts0 + std::uint32_t(160 * k)}});
  std::stable_sort(all.begin(), all.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });

  static const udp::endpoint caller(make_address("127.0.0.6"), 30000), stranger(make_address("127.0.0.9"), 5000);
  sip::RtpLatch latch;
  sip::rtp_latch_offer(latch, udp::endpoint(make_address("127.0.0.5"), 4000), make_address("127.0.0.1"));
  const auto t0 = runtime::TimePoint{} + std::chrono::hours(1);
  CallResult r;
  for (const Arrival& a : all) {
    const auto v = sip::rtp_latch_check(latch, a.caller ? caller : stranger, t0 + a.at, a.mark);
    if (a.caller && v == sip::LatchVerdict::drop) ++r.caller_dropped;
    if (!a.caller && v == sip::LatchVerdict::adopt) r.lost = true;
  }
  return r;
}

struct Cell {
  int lost = 0;
  int most_dropped = 0;
};

Cell cell(const Network& net, milliseconds stranger_from, bool guesses_ssrc) {
  Cell c;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    const CallResult r = one_call(unsigned(seed), net, stranger_from, guesses_ssrc);
    c.lost += r.lost;
    c.most_dropped = std::max(c.most_dropped, r.caller_dropped);
  }
  return c;
}

void BM_LatchLossJitterGrid(benchmark::State& state) {
  const double losses[] = {0, 0.005, 0.01, 0.02, 0.05};
  const int jitters[] = {0, 10, 20, 30, 60};
  int total = 0;
  for (auto _ : state) {
    total = 0;
    for (const bool guesses : {false, true})
      for (const int from : {600, 2000}) {
        std::printf("calls lost of %d, the stranger from %.1f s%s (rows: loss; columns: jitter 0/10/20/30/60 ms)\n",
                    kSeeds, from / 1000.0, guesses ? ", guessing the caller's SSRC" : "");
        for (const double loss : losses) {
          std::printf("  %4.1f %%:", loss * 100);
          for (const int j : jitters) {
            const Cell c = cell({loss, milliseconds(j)}, milliseconds(from), guesses);
            total += c.lost;
            std::printf(" %4d", c.lost);
          }
          std::printf("\n");
        }
      }
  }
  state.counters["calls_lost"] = total;
}
BENCHMARK(BM_LatchLossJitterGrid)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LatchLossBursts(benchmark::State& state) {
  int total = 0;
  for (auto _ : state) {
    total = 0;
    for (const bool guesses : {false, true}) {
      std::printf("one burst, the stranger from 0.6 s%s: calls lost of %d (most caller packets dropped)\n",
                  guesses ? ", guessing the caller's SSRC" : "", kSeeds);
      for (const int at : {1500, 2500, 3400}) {
        std::printf("  at %.1f s:", at / 1000.0);
        for (const int length : {40, 80, 120, 160, 200}) {
          const Cell c = cell({0, milliseconds(0), milliseconds(at), milliseconds(length)}, milliseconds(600), guesses);
          total += c.lost;
          std::printf("  %d ms %d (%d)", length, c.lost, c.most_dropped);
        }
        std::printf("\n");
      }
    }
  }
  state.counters["calls_lost"] = total;
}
BENCHMARK(BM_LatchLossBursts)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
