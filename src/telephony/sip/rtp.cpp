#include "telephony/sip/rtp.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::sip {

namespace {

std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

constexpr char kEventDigits[] = "0123456789*#ABCD";

}  // namespace

std::optional<RtpView> rtp_parse(std::span<const std::uint8_t> datagram) {
  const std::size_t n = datagram.size();
  const std::uint8_t* p = datagram.data();
  if (n < kRtpHeaderBytes || p[0] < 0x80 || p[0] > 0xBF) return std::nullopt;
  std::size_t h = kRtpHeaderBytes + 4 * std::size_t(p[0] & 0x0F);
  if (n < h) return std::nullopt;
  if (p[0] & 0x10) {
    if (n < h + 4) return std::nullopt;
    h += 4 + 4 * std::size_t(be16(p + h + 2));
    if (n < h) return std::nullopt;
  }
  std::size_t end = n;
  if (p[0] & 0x20) {
    const std::size_t pad = p[n - 1];
    if (pad == 0 || pad > n - h) return std::nullopt;
    end = n - pad;
  }
  RtpView v;
  v.payload_type = p[1] & 0x7F;
  v.marker = (p[1] & 0x80) != 0;
  v.seq = be16(p + 2);
  v.timestamp = be32(p + 4);
  v.ssrc = be32(p + 8);
  v.payload = datagram.subspan(h, end - h);
  return v;
}

std::size_t rtp_packet_write(std::span<std::uint8_t> out, std::uint8_t payload_type, bool marker, std::uint16_t seq,
                             std::uint32_t timestamp, std::uint32_t ssrc, std::span<const std::uint8_t> payload) {
  std::uint8_t* p = out.data();
  p[0] = 0x80;
  p[1] = std::uint8_t((marker ? 0x80 : 0) | (payload_type & 0x7F));
  p[2] = std::uint8_t(seq >> 8);
  p[3] = std::uint8_t(seq);
  for (int i = 0; i < 4; ++i) p[4 + i] = std::uint8_t(timestamp >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[8 + i] = std::uint8_t(ssrc >> (24 - 8 * i));
  if (!payload.empty()) std::memcpy(p + kRtpHeaderBytes, payload.data(), payload.size());
  return kRtpHeaderBytes + payload.size();
}

std::vector<std::uint8_t> rtp_packet_build(std::uint8_t payload_type, bool marker, std::uint16_t seq,
                                           std::uint32_t timestamp, std::uint32_t ssrc,
                                           std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(kRtpHeaderBytes + payload.size());
  rtp_packet_write(out, payload_type, marker, seq, timestamp, ssrc, payload);
  return out;
}

namespace detail {
void rtp_reorder_store(RtpReorder& r, const RtpReleased& packet) {
  for (const auto& w : r.pending) {
    if (w.seq == packet.seq) return;  // a repeat of one that waits
  }
  std::vector<std::uint8_t> bytes;
  if (!r.spare.empty()) {
    bytes = std::move(r.spare.back());
    r.spare.pop_back();
  }
  bytes.assign(packet.payload.begin(), packet.payload.end());
  r.pending.push_back({packet.seq, packet.timestamp, packet.payload_type, std::move(bytes)});
}
}  // namespace detail

namespace {
// The time from `then` to `now`; a clock that went back gives none.
runtime::Duration since(runtime::TimePoint then, runtime::TimePoint now) {
  return now > then ? now - then : runtime::Duration::zero();
}
// 2 s or more: counted in whole seconds.
bool two_seconds_past(runtime::TimePoint then, runtime::TimePoint now) {
  return std::chrono::duration_cast<std::chrono::seconds>(since(then, now)).count() > 1;
}

std::optional<boost::asio::ip::udp::endpoint> named(const std::optional<boost::asio::ip::udp::endpoint>& ep) {
  if (!ep || ep->address().is_unspecified() || ep->port() == 0) return std::nullopt;
  return ep;
}

// The packet goes on from where the stream stood `passed` ago: same SSRC,
// its number and its timestamp ahead by no more than that time allows (a
// loss moves both on with the time, a pause only the timestamp; packets of
// 10 ms at the shortest, and slack for jitter). The RTP clock is 8 kHz for
// every codec here.
bool continues(const RtpLatch::Mark& at, const RtpLatch::Mark& p, runtime::Duration passed) {
  if (p.ssrc != at.ssrc) return false;
  const auto since_ms = std::chrono::duration_cast<std::chrono::milliseconds>(passed).count();
  const std::uint16_t ahead = std::uint16_t(p.seq - at.seq);
  if (ahead == 0 || std::int16_t(ahead) < 0 || std::int64_t(ahead) > kRtpMaxMisorder + since_ms / 10) return false;
  const std::int32_t advance = std::int32_t(p.timestamp - at.timestamp);
  return advance >= 0 && std::int64_t(advance) <= 8 * std::int64_t(since_ms) + 8000;
}

// A packet of the stream `m` stands at: the stream moves on with it.
// Keypad packets repeat their event's start: the stream's clock stays.
void follow(RtpLatch::Mark& m, const RtpLatch::Mark& p) {
  if (std::int16_t(std::uint16_t(p.seq - m.seq)) > 0) m.seq = p.seq;
  if (std::int32_t(p.timestamp - m.timestamp) > 0) m.timestamp = p.timestamp;
}

constexpr std::int64_t kSlotMs = 2000 / std::int64_t(RtpLatch::Carried::kSlots);

std::int64_t slot_of(runtime::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() / kSlotMs;
}

// Where slot `k` is kept (a clock before its epoch gives negative ones).
std::size_t slot_index(std::int64_t k) {
  constexpr auto size = std::int64_t(RtpLatch::Carried::kSlots);
  return std::size_t(((k % size) + size) % size);
}

// The slots move on to `now`'s; a clock that went back stays in the newest.
void roll(RtpLatch::Carried& c, runtime::TimePoint now) {
  const std::int64_t s = slot_of(now);
  if (s <= c.at) return;
  if (s - c.at >= std::int64_t(c.ms.size())) {
    c.ms.fill(0);
    c.skipped.fill(0);
  } else {
    for (std::int64_t k = c.at + 1; k <= s; ++k) c.ms[slot_index(k)] = c.skipped[slot_index(k)] = 0;
  }
  c.at = s;
}

// The milliseconds in `slots` over the `over` before `now` (2 s at most).
std::int64_t slots_over(const std::array<std::uint16_t, RtpLatch::Carried::kSlots>& slots, std::int64_t at,
                        runtime::TimePoint now, std::chrono::milliseconds over) {
  const std::int64_t size = std::int64_t(slots.size());
  const std::int64_t n = std::clamp<std::int64_t>(over.count() / kSlotMs, 1, size);
  // A clock that went back reads the newest slots.
  const std::int64_t s = std::max(slot_of(now), at - size + n);
  std::int64_t total = 0;
  for (std::int64_t k = std::max(s - n + 1, at - size + 1); k <= std::min(s, at); ++k) total += slots[slot_index(k)];
  return total;
}

// A packet of the source `h`, at `now`: its run in sequence goes on or
// starts afresh, it carries its packet time (no more than the time that
// passed allows), and its stream moves on with it.
void note(RtpLatch::Heard& h, runtime::TimePoint now, const std::optional<RtpLatch::Mark>& packet) {
  const bool first = h.last == runtime::TimePoint{};
  const bool same_stream = packet && h.stream && h.stream->ssrc == packet->ssrc;
  const std::uint16_t ahead = same_stream ? std::uint16_t(packet->seq - h.stream->seq) : 0;
  const bool in_sequence = h.run > 0 && ahead == 1;
  if (in_sequence) {
    ++h.run;
  } else {
    h.run = 1;
  }
  if (!first) h.credit = std::min<runtime::Duration>(h.credit + since(h.last, now), kRtpCatchUp);
  h.last = now;
  if (packet) {
    if (h.stream && h.stream->ssrc == packet->ssrc) {
      // The next number: its timestamp says the packet time (a longer step
      // is a pause, not a packet's length).
      const std::int32_t advance = std::int32_t(packet->timestamp - h.stream->timestamp);
      if (std::uint16_t(packet->seq - h.stream->seq) == 1 && advance > 0 && advance <= 960) {
        h.ptime = std::chrono::microseconds(std::int64_t(advance) * 125);
        h.ptime_known = true;
      }
      follow(*h.stream, *packet);
    } else {
      h.stream = packet;
    }
  }
  const runtime::Duration media = std::min(h.ptime, h.credit);
  h.credit -= media;
  roll(h.carried, now);
  // The numbers it skipped were sent and lost on the way: they carry their
  // packet time too, out of the time that passed, and over the last second
  // up to a quarter of what its packets carried or one packet time, if
  // more (numbers that skip ahead on their own add little).
  runtime::Duration lost{};
  if (ahead > 1 && std::int16_t(ahead) > 0) {
    const auto second = std::chrono::milliseconds(1000);
    const std::int64_t all = slots_over(h.carried.ms, h.carried.at, now, second);
    const std::int64_t skipped = slots_over(h.carried.skipped, h.carried.at, now, second);
    const auto ms = [](runtime::Duration d) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    const std::int64_t allowed = std::max(ms(h.ptime), (all - skipped + ms(media)) / 4) - skipped;
    lost = std::min({h.ptime * (ahead - 1), h.credit,
                     runtime::Duration(std::chrono::milliseconds(std::max<std::int64_t>(0, allowed)))});
    h.credit -= lost;
  }
  const std::size_t at = slot_index(h.carried.at);
  const auto add = [](std::uint16_t& slot, runtime::Duration d) {
    slot = std::uint16_t(
        std::min<std::int64_t>(65535, slot + std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  };
  add(h.carried.ms[at], media + lost);
  add(h.carried.skipped[at], lost);
}

// What `h` carried over the second up to `end`, a second at most: what
// decides who has the call.
runtime::Duration carried(const RtpLatch::Heard& h, runtime::TimePoint end) {
  return std::min<runtime::Duration>(rtp_latch_carried(h, end, std::chrono::milliseconds(1000)),
                                     std::chrono::seconds(1));
}

// The time `s`'s next packet is late by at `end`, when it sent at its pace
// (half of the 200 ms up to its last packet, or of its time with the call
// if less) and is late by no more than ordinary jitter: the network holds
// it back, and that time is the source's.
runtime::Duration held_back(const RtpLatch::Heard& s, runtime::TimePoint end) {
  const runtime::Duration late = since(s.last, end);
  const runtime::Duration recent = std::min<runtime::Duration>(std::chrono::milliseconds(200), since(s.since, s.last));
  if (late > kRtpHeldBack || rtp_latch_carried(s, s.last, std::chrono::milliseconds(200)) < recent / 2)
    return runtime::Duration::zero();
  return late;
}

// `r` carries more of the call than `s` over the second up to `end` by a
// clear margin: a third of what `s` carried (a caller at its pace whose
// network lost or delayed a burst of it still can't be out-carried), and
// at least `packet`.
bool out_carries(const RtpLatch::Heard& r, const RtpLatch::Heard& s, runtime::TimePoint end,
                 runtime::Duration packet) {
  const runtime::Duration theirs = carried(s, end) + held_back(s, end);
  return carried(r, end) > theirs + std::max(packet, theirs / 3);
}

RtpLatch::Heard heard_from(const boost::asio::ip::udp::endpoint& from) {
  RtpLatch::Heard h;
  h.from = from;
  return h;
}

}  // namespace

runtime::Duration rtp_latch_carried(const RtpLatch::Heard& h, runtime::TimePoint now, std::chrono::milliseconds over) {
  return std::chrono::milliseconds(slots_over(h.carried.ms, h.carried.at, now, over));
}

LatchVerdict rtp_latch_check(RtpLatch& latch, const boost::asio::ip::udp::endpoint& from, runtime::TimePoint now,
                             const std::optional<RtpLatch::Mark>& packet) {
  // Equal endpoints: same address and port (for IPv6 the scope too).
  if (latch.source && latch.source->from == from) {
    RtpLatch::Heard& h = *latch.source;
    note(h, now, packet);
    // While it carries as much as the rival, the rival's run starts again.
    if (latch.rival && carried(h, now) >= carried(*latch.rival, now)) latch.rival->run = 0;
    if (!latch.locked && since(h.since, now) >= kRtpLockAfter) {
      // The lock goes by what its packets themselves carried.
      const std::chrono::milliseconds second(1000);
      const std::int64_t own = slots_over(h.carried.ms, h.carried.at, now, second) -
                               slots_over(h.carried.skipped, h.carried.at, now, second);
      if (own >= 500) latch.locked = true;
    }
    if (latch.confirm) {
      // Kept through a new offer: our packets go back to it.
      latch.confirm = false;
      return LatchVerdict::adopt;
    }
    return LatchVerdict::take;
  }
  const auto& ip = from.address();
  const bool offered = latch.offered && *latch.offered == from;
  const bool phone_ip = (latch.offered && latch.offered->address() == ip) ||
                        (latch.moved && latch.previous && latch.previous->address() == ip) ||
                        (latch.signalling && *latch.signalling == ip);
  // `h` has the call from this packet on (`noted`: the packet counted).
  const auto adopt = [&](RtpLatch::Heard h, bool noted = false) {
    h.from = from;
    h.since = now;
    if (!noted) {
      h.run = 0;
      note(h, now, packet);
    }
    latch.source = std::move(h);
    latch.rival.reset();
    latch.confirm = false;
    return LatchVerdict::adopt;
  };
  if (offered || (phone_ip && !latch.phone_heard)) {
    latch.phone_heard = true;
    latch.locked = true;
    return adopt(heard_from(from));
  }
  // The latched stream from elsewhere: it moved, and its run goes on.
  if (latch.source && latch.source->stream && packet &&
      continues(*latch.source->stream, *packet, since(latch.source->last, now))) {
    RtpLatch::Heard moved = *latch.source;
    const auto had_since = moved.since;
    adopt(std::move(moved));
    latch.source->since = had_since;  // the same stream: its time with the call goes on
    return LatchVerdict::adopt;
  }
  if (latch.locked) {
    // A new port of the source's IP or of the phone's, once the source has
    // been silent 2 s: a NAT's new mapping.
    const bool phones = phone_ip || latch.source->from.address() == ip;
    if (!phones || !two_seconds_past(latch.source->last, now)) return LatchVerdict::drop;
    return adopt(heard_from(from));
  }
  if (!latch.source) return adopt(heard_from(from));
  // Learning: the one other source followed (another in its place once it
  // has gone quiet past its packet time), which takes the call by
  // out-carrying the latched one; the run it needs begins again at each
  // packet of a latched source that carries as much (above).
  if (!latch.rival ||
      (latch.rival->from != from && since(latch.rival->last, now) > latch.rival->ptime + std::chrono::milliseconds(100)))
    latch.rival = heard_from(from);
  if (latch.rival->from != from) return LatchVerdict::drop;
  RtpLatch::Heard& r = *latch.rival;
  note(r, now, packet);
  if (r.run == 1) r.since = now;  // its run begins
  // Both judged over the second up to the latched source's last packet
  // until `kRtpCatchUp` has passed since, when it carried half of its last
  // second (the network may be holding its next ones back). A source whose
  // packet time its stream hasn't shown yet may send packets of 120 ms.
  const RtpLatch::Heard& s = *latch.source;
  const runtime::Duration ptime = s.ptime_known ? s.ptime : std::chrono::milliseconds(120);
  const bool streaming = rtp_latch_carried(s, s.last) >= std::chrono::milliseconds(500);
  const runtime::TimePoint end = streaming ? std::max(s.last, now - kRtpCatchUp) : now;
  if (r.run < kRtpProbation || since(r.since, now) < ptime || !out_carries(r, s, end, ptime))
    return LatchVerdict::drop;
  // The source it took the call from is followed in its place: what it
  // carried counts if it comes back.
  RtpLatch::Heard before = s;
  adopt(r, true);
  before.run = 0;
  latch.rival = std::move(before);
  return LatchVerdict::adopt;
}

void rtp_latch_offer(RtpLatch& latch, const std::optional<boost::asio::ip::udp::endpoint>& offered,
                     const std::optional<boost::asio::ip::address>& signalling) {
  if (latch.moved) return;
  latch.offered = named(offered);
  latch.signalling = signalling && !signalling->is_unspecified() ? signalling : std::nullopt;
}

void rtp_latch_restart(RtpLatch& latch, runtime::TimePoint now,
                       const std::optional<boost::asio::ip::udp::endpoint>& offered,
                       const std::optional<boost::asio::ip::address>& signalling) {
  if (latch.source) {
    latch.previous = latch.source->from;
    latch.source->since = now;  // it learns again from now
    latch.confirm = true;
  }
  latch.locked = false;
  latch.rival.reset();
  latch.moved = latch.previous.has_value();
  latch.offered = named(offered);
  latch.signalling = signalling && !signalling->is_unspecified() ? signalling : std::nullopt;
  latch.phone_heard = false;
}

void rtp_reorder_restart(RtpReorder& r) {
  for (auto& w : r.pending) r.spare.push_back(std::move(w.payload));
  r.pending.clear();
  r.next.reset();
  r.ssrc.reset();
  r.bad_seq.reset();
}

RtpStreamVerdict rtp_reorder_check(RtpReorder& r, std::uint32_t ssrc, std::uint16_t seq) {
  if (r.ssrc != ssrc) {
    const bool known = r.ssrc.has_value();
    rtp_reorder_restart(r);
    r.ssrc = ssrc;
    return known ? RtpStreamVerdict::restart : RtpStreamVerdict::in_window;
  }
  if (!r.next) return RtpStreamVerdict::in_window;
  const std::uint16_t ahead = std::uint16_t(seq - *r.next);
  const std::uint16_t behind = std::uint16_t(*r.next - seq);
  if (ahead < kRtpMaxDropout || (behind > 0 && behind <= kRtpMaxMisorder)) return RtpStreamVerdict::in_window;
  if (r.bad_seq == seq) {
    rtp_reorder_restart(r);
    r.ssrc = ssrc;
    return RtpStreamVerdict::restart;
  }
  r.bad_seq = std::uint16_t(seq + 1);
  return RtpStreamVerdict::drop;
}

namespace {

// Judges the numbers that fall out of the window below `limit`.
void stats_judge_below(RtpReceiveStats& st, std::uint64_t limit) {
  for (; st.floor < limit; ++st.floor) {
    const std::size_t at = std::size_t(st.floor % RtpReceiveStats::kWindow);
    if (st.seen[at]) {
      st.run = 0;
    } else {
      ++st.lost;
      st.largest_gap = std::max(st.largest_gap, ++st.run);
    }
    st.seen[at] = false;
  }
}

}  // namespace

void rtp_stats_packet(RtpReceiveStats& st, std::uint16_t seq, std::uint32_t timestamp, runtime::TimePoint arrival,
                      bool late, bool timed) {
  constexpr std::uint64_t w = RtpReceiveStats::kWindow;
  if (!st.highest) {
    st.highest = std::uint64_t(1) << 16 | seq;  // room to go back below the first number
    st.floor = *st.highest;
  }
  // The extended number nearest to the highest one (RFC 3550 A.1).
  const std::uint64_t h = *st.highest;
  const std::int16_t ahead = std::int16_t(std::uint16_t(seq - std::uint16_t(h)));
  const std::uint64_t ext = h + std::uint64_t(std::int64_t(ahead));
  bool duplicate = false;
  if (ext < st.floor) {
    // Behind the window (before the stream's first packet, or judged lost
    // long ago): a very late one.
    ++st.late;
    ++st.received;
    return;
  }
  if (ext > h) {
    if (ext >= w) stats_judge_below(st, std::max(st.floor, ext - w + 1));
    st.highest = ext;
    st.seen[std::size_t(ext % w)] = true;
  } else if (st.seen[std::size_t(ext % w)]) {
    duplicate = true;
    ++st.duplicated;
  } else {
    st.seen[std::size_t(ext % w)] = true;
    if (ext < h) ++(late ? st.late : st.reordered);
  }
  if (duplicate) return;
  ++st.received;
  if (!timed) return;
  // Interarrival jitter: the change in transit time between packets in
  // arrival order, smoothed by 1/16 (the RTP clock is 8 kHz for every codec
  // here).
  const double ticks = double(std::chrono::duration_cast<std::chrono::microseconds>(arrival.time_since_epoch()).count()) *
                       8000.0 / 1e6;
  // The timestamp unwrapped against the arrival clock's scale.
  const double t = ticks - double(timestamp);
  // How far the phone's clock moved since that packet: a leap longer than
  // a minute, or one back, does not follow on.
  std::optional<runtime::Duration> sent_after;
  if (st.transit) {
    const std::int32_t advance = std::int32_t(timestamp - st.timestamp);
    if (advance >= 0 && advance <= 60 * 8000) sent_after = std::chrono::microseconds(std::int64_t(advance) * 125);
  }
  if (sent_after) {
    st.gaps.arrived(arrival, *sent_after);
  } else {
    st.gaps.silent();  // the time before it is not known
    st.gaps.arrived(arrival);
  }
  if (st.transit) {
    double d = t - *st.transit;
    // A timestamp that wrapped between two packets moves the transit by 2^32.
    const double wrap = 4294967296.0;
    while (d > wrap / 2) d -= wrap;
    while (d < -wrap / 2) d += wrap;
    st.jitter += (std::abs(d) - st.jitter) / 16.0;
  }
  st.transit = t;
  st.timestamp = timestamp;
}

void rtp_stats_restart(RtpReceiveStats& st) {
  if (st.highest) stats_judge_below(st, *st.highest + 1);
  st.highest.reset();
  st.run = 0;
  st.transit.reset();
}

RtpReceiveStats rtp_stats_final(RtpReceiveStats st) {
  rtp_stats_restart(st);
  return st;
}

std::optional<char> rtp_event_digit(RtpDigitState& state, const RtpView& packet) {
  if (packet.payload.size() < 4) return std::nullopt;
  const std::uint8_t code = packet.payload[0];
  if (code > 15) return std::nullopt;
  if (state.valid && state.ssrc == packet.ssrc && state.timestamp == packet.timestamp) return std::nullopt;
  state = {true, packet.ssrc, packet.timestamp};
  return kEventDigits[code];
}

}  // namespace corvane::sip
