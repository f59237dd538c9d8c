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
// The same bytes, read 4 at a time, are also a schedule of two sources no
// one names (the caller and a stranger; see `two_sources`), checked for the
// latch's rule: a stranger that carries less of the call than the caller
// never takes or keeps it. And they are a caller at full pace whose network
// loses and delays some of it, beside a later stranger (`caller_at_pace`):
// the caller never loses its call.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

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

using std::chrono::milliseconds;

// A source's packets as the rule counts them: each carries its packet time
// (the step of its timestamps to the one before in sequence, up to 120 ms),
// no more than the time that passed since the one before allows, with half
// a second of catching up. With `skipped`, the numbers its sequence skipped
// carry their packet time too, out of the same time: the most a source can
// be credited with.
struct History {
  bool skipped = false;
  struct Counted {
    corvane::runtime::TimePoint at;
    milliseconds media;
  };
  std::vector<Counted> packets;
  std::optional<RtpLatch::Mark> last;
  milliseconds ptime{20};
  milliseconds credit{0};
  void add(corvane::runtime::TimePoint now, const RtpLatch::Mark& m) {
    if (last && last->ssrc == m.ssrc && std::uint16_t(m.seq - last->seq) == 1) {
      const std::int32_t step = std::int32_t(m.timestamp - last->timestamp);
      if (step > 0 && step <= 960) ptime = milliseconds(step / 8);
    }
    if (!packets.empty())
      credit = std::min(milliseconds(500),
                        credit + std::chrono::duration_cast<milliseconds>(now - packets.back().at));
    const std::uint16_t ahead = last && last->ssrc == m.ssrc ? std::uint16_t(m.seq - last->seq) : 1;
    const int sent = skipped && ahead > 1 && std::int16_t(ahead) > 0 ? ahead : 1;
    const milliseconds media = std::min(ptime * sent, credit);
    // The skipped numbers take none of the time left: the most the later
    // packets may carry stays the most too.
    credit -= std::min(ptime, credit);
    packets.push_back({now, media});
    last = m;
  }
  // Over (end - 1 s - wider, end + wider] (the latch counts in slots of
  // 10 ms), a second at most.
  milliseconds second_to(corvane::runtime::TimePoint end, milliseconds wider = milliseconds(0)) const {
    milliseconds total{0};
    for (const Counted& c : packets)
      if (c.at <= end + wider && c.at > end - milliseconds(1000) - wider) total += c.media;
    return std::min(total, milliseconds(1000));
  }
  // Its last `n` packets came at full pace: one every 20 ms, in sequence,
  // 20 ms of timestamps apart.
  bool at_full_pace(corvane::runtime::TimePoint now, std::size_t n, const std::vector<RtpLatch::Mark>& marks) const {
    if (packets.size() < n || marks.size() != packets.size()) return false;
    if (now - packets.back().at > milliseconds(20)) return false;
    for (std::size_t i = packets.size() - n + 1; i < packets.size(); ++i) {
      if (packets[i].at - packets[i - 1].at != milliseconds(20)) return false;
      if (marks[i].ssrc != marks[i - 1].ssrc || std::uint16_t(marks[i].seq - marks[i - 1].seq) != 1 ||
          marks[i].timestamp - marks[i - 1].timestamp != 160)
        return false;
    }
    return true;
  }
};

// Two sources no one names, each event 4 bytes:
//   0: bit 0 who sends (the caller, 127.0.0.6, or the stranger, 127.0.0.9),
//      the rest the time to it in ms (0-127);
//   1: the step of its sequence number (1 below 224, else 2-33);
//   2: the step of its timestamp in 20 ms (low 3 bits + 1);
//   3: 255 a new SSRC.
void two_sources(const std::uint8_t* data, std::size_t size) {
  static const udp::endpoint who[2] = {udp::endpoint(make_address("127.0.0.6"), 30000),
                                       udp::endpoint(make_address("127.0.0.9"), 5000)};
  RtpLatch latch;
  rtp_latch_offer(latch, udp::endpoint(make_address("127.0.0.5"), 4000), std::nullopt);
  auto now = corvane::runtime::TimePoint{} + std::chrono::hours(1);
  History seen[2], most[2];
  most[0].skipped = most[1].skipped = true;
  std::vector<RtpLatch::Mark> marks[2];
  RtpLatch::Mark m[2] = {{0x3131, 1000, 160000}, {0x5757, 40000, 900000}};
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    const std::uint8_t* e = data + at;
    const int w = e[0] & 1;
    now += milliseconds(e[0] >> 1);
    m[w].seq = std::uint16_t(m[w].seq + (e[1] < 224 ? 1 : e[1] - 222));
    m[w].timestamp += 160u * std::uint32_t((e[2] & 7) + 1);
    if (e[3] == 255) m[w].ssrc += 0x10000;
    const bool had = latch.source.has_value();
    const int holder = had ? (latch.source->from == who[0] ? 0 : 1) : -1;
    const bool locked = latch.locked;
    // The caller at full pace over its last second before this packet.
    const bool full_pace = holder == 1 - w && seen[1 - w].at_full_pace(now, 50, marks[1 - w]);
    seen[w].add(now, m[w]);
    most[w].add(now, m[w]);
    marks[w].push_back(m[w]);
    const LatchVerdict v = rtp_latch_check(latch, who[w], now, m[w]);
    if (v != LatchVerdict::adopt || holder != 1 - w) {
      if (latch.locked && !locked && holder == w && seen[w].second_to(now, milliseconds(10)) < milliseconds(500))
        fault("a source locked carrying less than half of its last second");
      continue;
    }
    // Taken from the other: by out-carrying it over a second up to now or
    // up to half a second back (its skipped numbers credited at most),
    // never from one at full pace.
    if (locked) fault("a locked call taken by a source no one names");
    if (full_pace) fault("a source at full pace lost the call");
    const History& theirs = seen[1 - w];
    bool more = false;
    for (int back = 0; back <= 500 && !more; back += 10) {
      const auto end = now - milliseconds(back);
      more = most[w].second_to(end, milliseconds(10)) > theirs.second_to(end, milliseconds(-10));
    }
    if (!more) fault("the call taken by a source that carried less than the one that had it");
  }
}

// A caller at full pace (a packet every 20 ms for 4 s, from 127.0.0.6) that
// sent first, its network losing up to one packet in 20 and holding each
// back up to 60 ms in order, beside a stranger (127.0.0.9) that begins
// 0.1-2 s later at any pace, with its own SSRC or the caller's: the
// caller's packets are all taken. The bytes, read in turn (again from the
// start when used up):
//   0-1: when the stranger begins; 2: bit 0 whether it uses the caller's
//   SSRC; then for each caller packet a byte (its delay, 0-60 ms; 250 and
//   above: lost, once in any 20), and for each stranger packet two (the
//   time to it, 1-40 ms; the step of its timestamp in 20 ms).
void caller_at_pace(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  std::size_t at = 0;
  const auto next = [&] {
    const std::uint8_t b = data[at];
    at = (at + 1) % size;
    return b;
  };
  using std::chrono::microseconds;
  const milliseconds stranger_from(100 + ((next() << 8) | next()) % 1901);
  const bool guesses = next() & 1;
  struct Arrival {
    milliseconds at;
    bool caller;
    RtpLatch::Mark mark;
  };
  std::vector<Arrival> all;
  milliseconds previous{0};
  int since_lost = 20;
  for (int i = 0; i < 200; ++i) {
    const std::uint8_t b = next();
    ++since_lost;
    if (b >= 250 && since_lost >= 20) {
      since_lost = 0;
      continue;
    }
    previous = std::max(previous, milliseconds(20 * i + b % 61));
    all.push_back({previous, true, {0x3131, std::uint16_t(1000 + i), std::uint32_t(160000 + 160 * i)}});
  }
  RtpLatch::Mark theirs{guesses ? 0x3131u : 0x5757u, 40000, 900000};
  for (milliseconds t = stranger_from; t < milliseconds(4000);) {
    all.push_back({t, false, theirs});
    t += milliseconds(1 + next() % 40);
    ++theirs.seq;
    theirs.timestamp += 160u * std::uint32_t((next() & 7) + 1);
  }
  std::stable_sort(all.begin(), all.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  static const udp::endpoint caller(make_address("127.0.0.6"), 30000), stranger(make_address("127.0.0.9"), 5000);
  RtpLatch latch;
  rtp_latch_offer(latch, udp::endpoint(make_address("127.0.0.5"), 4000), std::nullopt);
  const auto t0 = corvane::runtime::TimePoint{} + std::chrono::hours(1);
  for (const Arrival& a : all)
    if (rtp_latch_check(latch, a.caller ? caller : stranger, t0 + a.at, a.mark) == LatchVerdict::drop && a.caller)
      fault("a caller at full pace that sent first dropped for a later stranger");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  two_sources(data, size);
  caller_at_pace(data, size);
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
      case 3: {
        const bool had = latch.source.has_value();
        rtp_latch_restart(latch, now, offered, signalling);
        if (latch.locked) fault("a move left the latch locked");
        if (latch.source.has_value() != had) fault("a move changed the latched source");
        continue;
      }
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
    const bool confirm = latch.confirm;
    const LatchVerdict v = rtp_latch_check(latch, from, now, (e[0] & 1) ? std::optional(m) : std::nullopt);
    switch (v) {
      case LatchVerdict::take:
        if (!was_source) fault("a packet taken from a source not latched");
        break;
      case LatchVerdict::adopt:
        // Again only the first packet of the source kept through a move.
        if (was_source && !confirm) fault("the latched source adopted again");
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
