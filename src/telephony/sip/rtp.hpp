#pragma once
// RTP packet helpers of the SIP media path: the header checks of a received
// packet, the packet as this side sends it, the reorder buffer, the source
// check of symmetric RTP and RFC 4733 keypad events. All of it is pure
// state and bytes: the media loops (media.hpp) own the sockets and locks.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "runtime/clock.hpp"
#include "telephony/arrival_gaps.hpp"

namespace corvane::sip {

inline constexpr std::size_t kRtpHeaderBytes = 12;

// A received packet that passed the header checks; `payload` points into
// the datagram.
struct RtpView {
  std::uint8_t payload_type = 0;  // the marker bit is not part of it
  bool marker = false;
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::span<const std::uint8_t> payload;
};

// Checks version 2, the CSRC list, a header extension and padding (a count
// of 0, or one larger than the payload, fails); none when any check fails.
std::optional<RtpView> rtp_parse(std::span<const std::uint8_t> datagram);

// The packet as sent: 0x80, marker and payload type, then sequence number,
// timestamp and SSRC big-endian, then the payload. `rtp_packet_write` fills
// `out` (at least 12 + payload bytes) and returns the packet length.
std::size_t rtp_packet_write(std::span<std::uint8_t> out, std::uint8_t payload_type, bool marker, std::uint16_t seq,
                             std::uint32_t timestamp, std::uint32_t ssrc, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> rtp_packet_build(std::uint8_t payload_type, bool marker, std::uint16_t seq,
                                           std::uint32_t timestamp, std::uint32_t ssrc,
                                           std::span<const std::uint8_t> payload);

// Puts received payloads back in sequence order without a playout delay:
// packets in order pass straight through; packets ahead of a gap wait, and
// once more than `max_pending` wait the missing ones are given up. A
// packet that closes a talkspurt (comfort noise) gives up the missing
// ones before the packets that wait ahead of it: the talkspurt's end is
// released now, not with the next talkspurt; and `rtp_reorder_flush`
// releases what waits once nothing newer has come for a while. Late and
// repeated packets are dropped; a jump of more than 1000 ahead starts over.
struct RtpReorder {
  struct Waiting {
    std::uint16_t seq = 0;
    std::uint32_t timestamp = 0;
    std::uint8_t payload_type = 0;
    std::vector<std::uint8_t> payload;
  };
  std::vector<Waiting> pending;  // arrival order, no two with one number
  std::size_t max_pending = 3;
  std::optional<std::uint16_t> next;  // expected next; none before the first packet
  std::vector<std::vector<std::uint8_t>> spare;  // payload buffers for reuse
  std::optional<std::uint32_t> ssrc;     // the stream being followed
  std::optional<std::uint16_t> bad_seq;  // after a jump: the number that confirms a new sequence
};

// RFC 3550 appendix A.1: a gap up to this far ahead is the same sequence...
inline constexpr std::uint16_t kRtpMaxDropout = 3000;
// ...and a packet up to this far behind is a late one.
inline constexpr std::uint16_t kRtpMaxMisorder = 100;

// in_window: on to `rtp_reorder_push`; restart: a new stream, the state
// started afresh (the caller renews its decoder), then on to the push;
// drop: a lone packet far outside the window.
enum class RtpStreamVerdict : std::uint8_t { in_window, restart, drop };
// Before each push: a new SSRC restarts at once; a packet far ahead or far
// behind (RFC 3550 A.1) is dropped unless the packet before it was one
// less, which shows a new sequence (the far end restarted its numbering)
// and restarts.
RtpStreamVerdict rtp_reorder_check(RtpReorder& r, std::uint32_t ssrc, std::uint16_t seq);
// Forgets the stream: the next packet starts as the first one did.
void rtp_reorder_restart(RtpReorder& r);

// A packet the reorder buffer takes and lets go of, in sequence order.
struct RtpReleased {
  std::uint16_t seq = 0;
  std::uint32_t timestamp = 0;
  std::uint8_t payload_type = 0;
  std::span<const std::uint8_t> payload;  // valid during the push or release call only
};

// Takes one packet and calls `release` with every packet it releases now,
// in order. `closes`: the packet ends a talkspurt (comfort noise).
template <typename Release>
void rtp_reorder_push(RtpReorder& r, const RtpReleased& packet, bool closes, Release&& release);
// The same for payloads alone (no timestamps kept).
template <typename Release>
void rtp_reorder_push(RtpReorder& r, std::uint16_t seq, std::span<const std::uint8_t> payload, Release&& release) {
  rtp_reorder_push(r, RtpReleased{seq, 0, 0, payload}, false, [&](const RtpReleased& p) { release(p.payload); });
}
// Gives up every missing number and releases all that waits, in order.
template <typename Release>
void rtp_reorder_flush(RtpReorder& r, Release&& release);

// What the network did to the caller's stream over the call, counted on
// every packet of it (audio, comfort noise, keypad events) by sequence
// number (RFC 3550 appendix A.3) and arrival time (A.8):
//   received: packets that came, each counted once;
//   lost: sequence numbers that never arrived;
//   late: audio that came after the reorder buffer had given it up;
//   duplicated: another copy of a packet already received;
//   reordered: came after a later-numbered one, in time to be heard;
//   largest_gap: the longest run of lost packets;
//   jitter: the interarrival jitter estimate, in RTP clock units;
//   gaps: how long packets stopped coming while the phone's timestamps
//     ran on (a stall, not the phone's own pause), the longest and how
//     many outlasted the session's grace.
// Sequence numbers are judged within a window behind the highest one seen:
// one still missing when the window has moved past it is lost. A new
// stream (a new SSRC, a restart of the numbering, a media move) closes
// the old one's window; the counts go on.
struct RtpReceiveStats {
  std::uint64_t received = 0;
  std::uint64_t lost = 0;
  std::uint64_t late = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t reordered = 0;
  std::uint64_t largest_gap = 0;
  double jitter = 0;
  telephony::ArrivalGaps gaps;

  static constexpr std::size_t kWindow = 512;
  // The stream being counted: extended sequence numbers from `floor` (the
  // oldest not yet judged) to `highest`; none before its first packet.
  std::optional<std::uint64_t> highest;
  std::uint64_t floor = 0;
  std::vector<bool> seen = std::vector<bool>(kWindow);  // by extended number modulo kWindow
  std::uint64_t run = 0;                                 // lost in a row so far
  // The last packet that moved the jitter estimate: arrival (RTP clock
  // units) minus timestamp, and its timestamp.
  std::optional<double> transit;
  std::uint32_t timestamp = 0;
};
// One packet of the caller's stream, arriving at `arrival`: `late` when the
// reorder buffer drops it behind the number it expects, `timed` when its
// timestamp follows the media clock (audio and comfort noise, not keypad
// events, whose packets repeat the event's start).
void rtp_stats_packet(RtpReceiveStats& st, std::uint16_t seq, std::uint32_t timestamp, runtime::TimePoint arrival,
                      bool late, bool timed);
// A new stream begins: what is still missing of the old one is lost.
void rtp_stats_restart(RtpReceiveStats& st);
// The counts with the window closed as at the call's end (a copy: the
// stream may go on).
RtpReceiveStats rtp_stats_final(RtpReceiveStats st);

// Source check of symmetric RTP, strict: the latch learns the caller's
// source in the call's first seconds (and again after each new offer), then
// locks to it. Who keeps the call is decided by what each source carries,
// as strict-RTP PBXes and RFC 3550's probation do it.
// The phone's own addresses are taken at once and lock it: the address the
// offer names, and until one of them has been heard any source of that IP,
// of the dialog's signalling peer or, after a new offer, of the IP latched
// before it (a phone behind NAT sends from its public address, at a port
// of the NAT's choosing).
// Learning: otherwise a source is the call's from its first packet
// (phones, PBXs and SBCs with two interfaces or a VPN send from elsewhere
// than they advertise). Each packet carries its packet time (from its
// timestamps, 120 ms at most), but no source carries more than the time
// that passed (with `kRtpCatchUp` of catching up after the network held its
// packets back); the numbers a source's sequence skipped carry their
// packet time too, out of that same time and up to a quarter of what its
// packets carried over the last second, one packet time at least (what
// the network lost on the way, not what a sender's numbering claims).
// Another source takes the call
// only by out-carrying the latched one: a run of `kRtpProbation` packets
// in sequence (same SSRC, consecutive numbers) spanning at least the
// latched source's packet time, and more of the call's media over the last
// second by a clear margin, a third of what the latched source carried and
// at least one of its packets (a second at most counted; while the latched
// source's next packets may still be held back on the way, up to
// `kRtpCatchUp`, the second ends at its last one, and a latched source at
// its pace whose next packet is late by up to `kRtpHeldBack` is counted as
// carrying that time: a source at full pace, its loss and jitter included,
// can't be out-carried). A packet of the latched source restarts the
// rival's run while it carries at least as much as the rival. One other
// source is followed at a time.
// Lock: once a source has had the call for `kRtpLockAfter` and carries it
// at a media rate (its packets at least half of the last second), its
// packets are taken whatever their pace, SSRC or numbering, and no other
// source takes the call until a new offer, but for the phone's addresses
// above and a new port of its IP or of the phone's once it has been silent
// 2 s (a NAT's new mapping after a pause). A trickle never locks.
// Any time, packets that continue the latched stream (same SSRC, number
// and timestamp following on as far as the time passed allows) take it
// from wherever they come: a NAT's new mapping, a phone on a new network.
// A new offer starts the learning afresh with the source that carried the
// call still latched: the offered address takes it at once, anyone else
// must out-carry it.
// What it can't tell: in the first seconds a stranger that carries more of
// the call than the caller (a caller sending only comfort noise, or a
// pause before its first 3 s) can take it; after the lock, a new address
// with a new SSRC and no new offer (a failover that doesn't re-INVITE) is
// not followed.
inline constexpr std::uint32_t kRtpProbation = 4;
inline constexpr std::chrono::milliseconds kRtpCatchUp{500};
inline constexpr std::chrono::milliseconds kRtpHeldBack{120};
inline constexpr std::chrono::seconds kRtpLockAfter{3};

struct RtpLatch {
  // Where a stream stands.
  struct Mark {
    std::uint32_t ssrc = 0;
    std::uint16_t seq = 0;
    std::uint32_t timestamp = 0;
  };
  // The media a source carried, in slots of 10 ms over the last 2 s
  // (milliseconds in each; `at` the newest slot's number), and of it what
  // the numbers its sequence skipped carried (lost on the way).
  struct Carried {
    static constexpr std::size_t kSlots = 200;
    std::array<std::uint16_t, kSlots> ms{};
    std::array<std::uint16_t, kSlots> skipped{};
    std::int64_t at = 0;
  };
  // A source: its last packet, since when it has the call (the rival: when
  // its run began), its run of packets in sequence, its packet time, where
  // its stream stands, the media it carried and the time it may still
  // catch up.
  struct Heard {
    boost::asio::ip::udp::endpoint from;
    runtime::TimePoint last{};
    runtime::TimePoint since{};
    std::uint32_t run = 0;
    runtime::Duration ptime = std::chrono::milliseconds(20);
    bool ptime_known = false;
    std::optional<Mark> stream;
    Carried carried;
    runtime::Duration credit{};
  };
  // The latched source, whether it is locked, and the one other source
  // that may take over while it is not.
  std::optional<Heard> source;
  bool locked = false;
  std::optional<Heard> rival;
  // Kept through a new offer: its next packet is adopted again (the send
  // destination went to the offer's address).
  bool confirm = false;
  // The offer's address and the signalling peer's; after a new offer, the
  // source latched before it.
  std::optional<boost::asio::ip::udp::endpoint> offered;
  std::optional<boost::asio::ip::udp::endpoint> previous;
  std::optional<boost::asio::ip::address> signalling;
  bool moved = false;
  // Since the start or the new offer, one of the phone's addresses has
  // been latched.
  bool phone_heard = false;
};

// The media `h` carried over the `over` before `now` (10 ms slots; 2 s at
// most).
runtime::Duration rtp_latch_carried(const RtpLatch::Heard& h, runtime::TimePoint now,
                                    std::chrono::milliseconds over = std::chrono::milliseconds(1000));

// take: from the current source; adopt: the packet's source is the current
// one from now on (the caller moves the send destination to it); drop.
enum class LatchVerdict : std::uint8_t { take, adopt, drop };
// `packet`: the packet's SSRC, number and timestamp (none: its stream is
// not followed).
LatchVerdict rtp_latch_check(RtpLatch& latch, const boost::asio::ip::udp::endpoint& from, runtime::TimePoint now,
                             const std::optional<RtpLatch::Mark>& packet = std::nullopt);
// The call's offer, before any move: where the phone said it sends from,
// and where its signalling comes from. An unspecified address or port 0
// names none.
void rtp_latch_offer(RtpLatch& latch, const std::optional<boost::asio::ip::udp::endpoint>& offered,
                     const std::optional<boost::asio::ip::address>& signalling);
// The media moved at `now` to `offered`, the offer coming from
// `signalling`: the latch learns again, the source latched so far keeping
// the call until the offered address or one that out-carries it takes it.
// Before any source was latched the call is still at its start.
void rtp_latch_restart(RtpLatch& latch, runtime::TimePoint now,
                       const std::optional<boost::asio::ip::udp::endpoint>& offered,
                       const std::optional<boost::asio::ip::address>& signalling = std::nullopt);

// RFC 4733 keypad events: a digit is reported once, on the first packet of
// its event (same SSRC and timestamp: repeats and end packets are quiet).
struct RtpDigitState {
  bool valid = false;
  std::uint32_t ssrc = 0;
  std::uint32_t timestamp = 0;
};
std::optional<char> rtp_event_digit(RtpDigitState& state, const RtpView& packet);

// ---- template definitions ----

namespace detail {
void rtp_reorder_store(RtpReorder& r, const RtpReleased& packet);

// Releases from `next` on: the waiting packet with that number, else,
// when `give_up` says so for the nearest waiting one, the missing numbers
// before it.
template <typename GiveUp, typename Release>
void rtp_reorder_release(RtpReorder& r, GiveUp&& give_up, Release&& release) {
  while (!r.pending.empty()) {
    std::size_t found = r.pending.size();
    for (std::size_t i = 0; i < r.pending.size(); ++i) {
      if (r.pending[i].seq == *r.next) {
        found = i;
        break;
      }
    }
    if (found == r.pending.size()) {
      // The nearest waiting number: where giving up would go on from.
      std::size_t best = 0;
      for (std::size_t i = 1; i < r.pending.size(); ++i) {
        if (std::uint16_t(r.pending[i].seq - *r.next) < std::uint16_t(r.pending[best].seq - *r.next)) best = i;
      }
      if (!give_up(r.pending[best])) break;
      r.next = r.pending[best].seq;
      found = best;
    }
    std::vector<std::uint8_t> bytes = std::move(r.pending[found].payload);
    const RtpReorder::Waiting& w = r.pending[found];
    const RtpReleased released{w.seq, w.timestamp, w.payload_type, {}};
    r.pending.erase(r.pending.begin() + std::ptrdiff_t(found));
    r.next = std::uint16_t(*r.next + 1);
    release(RtpReleased{released.seq, released.timestamp, released.payload_type, std::span<const std::uint8_t>(bytes)});
    r.spare.push_back(std::move(bytes));
  }
}
}  // namespace detail

template <typename Release>
void rtp_reorder_push(RtpReorder& r, const RtpReleased& packet, bool closes, Release&& release) {
  const std::uint16_t seq = packet.seq;
  std::uint16_t d = 0;
  if (r.next) {
    d = std::uint16_t(seq - *r.next);
    if (std::int16_t(d) < 0) return;  // late, or a repeat of one released
  } else {
    r.next = seq;
  }
  if (d > 1000) {
    for (auto& w : r.pending) r.spare.push_back(std::move(w.payload));
    r.pending.clear();
    r.next = seq;
    d = 0;
  }
  // The common case: in order with nothing waiting, no copy.
  if (d == 0 && r.pending.empty()) {
    r.next = std::uint16_t(seq + 1);
    release(packet);
    return;
  }
  detail::rtp_reorder_store(r, packet);
  // Ahead of a talkspurt's close, what waits is its end: no more of it is
  // coming to push the missing ones out. The close itself still waits for
  // a number missing right before it (the last voice reordered past it).
  detail::rtp_reorder_release(
      r,
      [&](const RtpReorder::Waiting& nearest) {
        if (r.pending.size() > r.max_pending) return true;
        const std::uint16_t close_at = std::uint16_t(seq - *r.next);
        return closes && std::int16_t(close_at) > 0 && std::uint16_t(nearest.seq - *r.next) < close_at;
      },
      release);
}

template <typename Release>
void rtp_reorder_flush(RtpReorder& r, Release&& release) {
  if (r.pending.empty()) return;
  detail::rtp_reorder_release(r, [](const RtpReorder::Waiting&) { return true; }, release);
}

}  // namespace corvane::sip
