// The symmetric-RTP latch fed any schedule: packets from many sources and
// SSRCs at any times (the clock may go back), offers and moves between
// them. Each event is 8 bytes:
//   0: what: low 2 bits 0-1 a packet, 2 an offer, 3 a move; the rest picks
//      the offered address and the signalling IP among the sources;
//   1: the source (low 4 bits: 16 endpoints, IPv4 and IPv6, several ports
//      of one IP), the rest picks one of 16 SSRCs;
//   2-3: time to the event, in ms (big-endian; the top bit sends it back);
//   4-5: the step of the sequence number; 6-7: of the timestamp (x 8).
// Besides the sanitizers' checks: a verdict says what the latch then is.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <boost/asio/ip/udp.hpp>

#include "telephony/sip/rtp.hpp"

using namespace corvane::sip;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;

namespace {

const std::array<udp::endpoint, 16>& sources() {
  static const std::array<udp::endpoint, 16> all = {
      udp::endpoint(make_address("127.0.0.5"), 4000),  udp::endpoint(make_address("127.0.0.5"), 4002),
      udp::endpoint(make_address("127.0.0.6"), 30000), udp::endpoint(make_address("127.0.0.6"), 30002),
      udp::endpoint(make_address("127.0.0.9"), 5000),  udp::endpoint(make_address("127.0.0.9"), 5002),
      udp::endpoint(make_address("127.0.0.1"), 31000), udp::endpoint(make_address("127.0.0.1"), 31002),
      udp::endpoint(make_address("127.0.0.7"), 4000),  udp::endpoint(make_address("127.0.0.8"), 30000),
      udp::endpoint(make_address("10.0.0.1"), 1),      udp::endpoint(make_address("0.0.0.0"), 0),
      udp::endpoint(make_address("::1"), 4000),        udp::endpoint(make_address("::1"), 4002),
      udp::endpoint(make_address("fe80::1%1"), 4000),  udp::endpoint(make_address("fe80::1%2"), 4000),
  };
  return all;
}

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RtpLatch latch;
  auto now = corvane::runtime::TimePoint{} + std::chrono::hours(1);
  // Each source's SSRCs keep their own numbering.
  std::array<std::array<RtpLatch::Mark, 16>, 16> streams{};
  for (std::size_t s = 0; s < 16; ++s)
    for (std::size_t k = 0; k < 16; ++k) streams[s][k] = {std::uint32_t(0x1000 * k + s), std::uint16_t(k), 0};
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint8_t* e = data + at;
    const std::uint16_t dt = std::uint16_t((e[2] << 8) | e[3]);
    if (dt & 0x8000) {
      now -= std::chrono::milliseconds(dt & 0x7FFF);
    } else {
      now += std::chrono::milliseconds(dt);
    }
    const udp::endpoint& offered = sources()[(e[0] >> 2) & 15];
    const auto signalling = sources()[(e[0] >> 6) * 2 + 2].address();
    switch (e[0] & 3) {
      case 2:
        rtp_latch_offer(latch, offered, signalling);
        continue;
      case 3:
        rtp_latch_restart(latch, now, offered, signalling);
        if (latch.source || latch.locked) fault("a move left a source latched");
        continue;
      default:
        break;
    }
    const udp::endpoint& from = sources()[e[1] & 15];
    RtpLatch::Mark& m = streams[e[1] & 15][e[1] >> 4];
    m.seq = std::uint16_t(m.seq + ((e[4] << 8) | e[5]));
    m.timestamp += 8u * std::uint32_t((e[6] << 8) | e[7]);
    const bool had = latch.source.has_value();
    const bool was_source = had && latch.source->from == from;
    const bool locked = latch.locked;
    const LatchVerdict v = rtp_latch_check(latch, from, now, (e[0] & 1) ? std::optional(m) : std::nullopt);
    switch (v) {
      case LatchVerdict::take:
        // The current source, or the stream of before a move while none is.
        if (!was_source && (had || !latch.moved || !latch.previous || *latch.previous != from))
          fault("a packet taken from a source not latched");
        break;
      case LatchVerdict::adopt:
        if (was_source) fault("the latched source adopted again");
        if (!latch.source || latch.source->from != from) fault("an adopted source not latched");
        break;
      case LatchVerdict::drop:
        if (was_source) fault("a packet of the latched source dropped");
        if (latch.source.has_value() != had) fault("a dropped packet changed the latch");
        break;
    }
    if (locked && !latch.locked && (e[0] & 3) < 2) fault("a packet unlocked the latch");
    if (latch.locked && !latch.source) fault("locked to no source");
  }
  return 0;
}
