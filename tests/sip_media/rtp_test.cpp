// RTP packet helpers: the header checks, the packet as sent, the reorder
// buffer, the symmetric-RTP latch, RFC 4733 events and INFO digits.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "telephony/sip/dtmf.hpp"
#include "telephony/sip/rtp.hpp"

namespace corvane::sip {
namespace {

using Bytes = std::vector<std::uint8_t>;
using boost::asio::ip::make_address;

Bytes packet(std::uint8_t first, std::uint8_t pt, std::size_t payload, Bytes extra = {}) {
  Bytes b = {first, pt, 0x12, 0x34, 0, 0, 0, 160, 0xDE, 0xAD, 0xBE, 0xEF};
  b.insert(b.end(), extra.begin(), extra.end());
  for (std::size_t i = 0; i < payload; ++i) b.push_back(std::uint8_t(i));
  return b;
}

TEST(RtpParse, HeaderChecks) {
  struct Case {
    const char* what;
    Bytes datagram;
    bool ok;
    std::size_t payload;
  };
  Bytes padded = packet(0xA0, 0, 10);
  padded.back() = 4;  // four bytes of padding
  Bytes pad_zero = packet(0xA0, 0, 10);
  pad_zero.back() = 0;
  Bytes pad_long = packet(0xA0, 0, 10);
  pad_long.back() = 11;
  Bytes pad_all = packet(0xA0, 0, 10);
  pad_all.back() = 10;
  const Case cases[] = {
      {"plain", packet(0x80, 0, 160), true, 160},
      {"marker bit", packet(0x80, 0x80, 160), true, 160},
      {"empty payload", packet(0x80, 0, 0), true, 0},
      {"short", Bytes(11, 0x80), false, 0},
      {"version 1", packet(0x7F, 0, 160), false, 0},
      {"version 3", packet(0xC0, 0, 160), false, 0},
      {"two CSRCs", packet(0x82, 0, 8 + 20), true, 20},
      {"CSRC past the end", packet(0x82, 0, 7), false, 0},
      {"extension of one word", packet(0x90, 0, 20, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4}), true, 20},
      {"extension past the end", packet(0x90, 0, 0, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), false, 0},
      {"extension header cut", packet(0x90, 0, 0, {0xBE, 0xDE}), false, 0},
      {"padding", padded, true, 6},
      {"padding count 0", pad_zero, false, 0},
      {"padding past the payload", pad_long, false, 0},
      {"padding of the whole payload", pad_all, true, 0},
  };
  for (const Case& c : cases) {
    auto v = rtp_parse(c.datagram);
    EXPECT_EQ(v.has_value(), c.ok) << c.what;
    if (v && c.ok) {
      EXPECT_EQ(v->payload.size(), c.payload) << c.what;
    }
  }
  auto v = rtp_parse(packet(0x80, 0xE5, 4));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->payload_type, 101);
  EXPECT_TRUE(v->marker);
  EXPECT_EQ(v->seq, 0x1234);
  EXPECT_EQ(v->timestamp, 160u);
  EXPECT_EQ(v->ssrc, 0xDEADBEEFu);
}

TEST(RtpPacket, BuiltBigEndian) {
  const Bytes payload = {1, 2, 3};
  const Bytes p = rtp_packet_build(9, true, 0xABCD, 0x01020304, 0xCAFEF00D, payload);
  EXPECT_EQ(p, (Bytes{0x80, 0x89, 0xAB, 0xCD, 1, 2, 3, 4, 0xCA, 0xFE, 0xF0, 0x0D, 1, 2, 3}));
  EXPECT_EQ(rtp_packet_build(0, false, 0, 0, 0, {})[1], 0x00);
  auto back = rtp_parse(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->payload_type, 9);
  EXPECT_EQ(back->seq, 0xABCD);
}

// Pushes each number (its payload is the number's low byte) and returns
// what each push released.
std::vector<std::vector<int>> push_all(RtpReorder& r, const std::vector<int>& seqs) {
  std::vector<std::vector<int>> out;
  for (int s : seqs) {
    std::vector<int> released;
    const Bytes payload = {std::uint8_t(s & 0xFF), std::uint8_t((s >> 8) & 0xFF)};
    rtp_reorder_push(r, std::uint16_t(s), payload,
                     [&](std::span<const std::uint8_t> p) { released.push_back(p[0] | (p[1] << 8)); });
    out.push_back(released);
  }
  return out;
}

TEST(RtpReorder, Table) {
  using V = std::vector<int>;
  struct Case {
    const char* what;
    std::vector<int> seqs;
    std::vector<V> released;
  };
  const Case cases[] = {
      {"first packet at once", {5000}, {{5000}}},
      {"in order", {10, 11, 12}, {{10}, {11}, {12}}},
      {"one swapped", {10, 12, 11}, {{10}, {}, {11, 12}}},
      {"gap given up after four wait",
       {10, 12, 13, 14, 15, 11},
       {{10}, {}, {}, {}, {12, 13, 14, 15}, {}}},
      {"repeat while waiting kept once", {10, 12, 12, 11}, {{10}, {}, {}, {11, 12}}},
      {"repeat after release dropped", {10, 11, 11, 10}, {{10}, {11}, {}, {}}},
      {"wrap", {65534, 65535, 0, 1}, {{65534}, {65535}, {0}, {1}}},
      {"wrap swapped", {65534, 0, 65535}, {{65534}, {}, {65535, 0}}},
      {"jump of 1001 starts over", {100, 102, 1102, 1103}, {{100}, {}, {1102}, {1103}}},
      {"jump of 1000 waits", {100, 1101, 101}, {{100}, {}, {101}}},
      {"late by one", {100, 99}, {{100}, {}}},
      {"late by 32768", {40000, 7233}, {{40000}, {}}},
      {"ahead by 2000 starts over", {100, 2100, 2101}, {{100}, {2100}, {2101}}},
  };
  for (const Case& c : cases) {
    RtpReorder r;
    EXPECT_EQ(push_all(r, c.seqs), c.released) << c.what;
  }
}

TEST(RtpReorder, JumpDropsTheWaiting) {
  RtpReorder r;
  push_all(r, {100, 102, 103});
  EXPECT_EQ(r.pending.size(), 2u);
  EXPECT_EQ(push_all(r, {2000}), (std::vector<std::vector<int>>{{2000}}));
  EXPECT_TRUE(r.pending.empty());
  ASSERT_TRUE(r.next);
  EXPECT_EQ(*r.next, 2001);
  // 1000 ahead of the expected number waits like any other gap.
  EXPECT_EQ(push_all(r, {3001}), (std::vector<std::vector<int>>{{}}));
  EXPECT_EQ(r.pending.size(), 1u);
}

// RFC 3550 A.1 before each push: a new SSRC starts afresh at once; the
// same SSRC far outside the window needs two packets in a row.
TEST(RtpReorder, NewStreams) {
  using V = std::vector<int>;
  struct Pkt {
    std::uint32_t ssrc;
    int seq;
  };
  struct Case {
    const char* what;
    std::vector<Pkt> packets;
    std::vector<V> released;
  };
  const Case cases[] = {
      {"a new SSRC numbered behind", {{1, 40000}, {1, 40001}, {2, 30000}, {2, 30001}},
       {{40000}, {40001}, {30000}, {30001}}},
      {"a new SSRC numbered just behind", {{1, 500}, {1, 501}, {2, 499}, {2, 500}}, {{500}, {501}, {499}, {500}}},
      {"the same SSRC far behind: the second in a row resyncs",
       {{1, 40000}, {1, 40001}, {1, 30000}, {1, 30001}, {1, 30002}}, {{40000}, {40001}, {}, {30001}, {30002}}},
      {"a lone packet far behind is dropped, the stream goes on",
       {{1, 40000}, {1, 30000}, {1, 40001}, {1, 40002}}, {{40000}, {}, {40001}, {40002}}},
      {"late within 100 is a late packet", {{1, 1000}, {1, 1001}, {1, 902}, {1, 950}}, {{1000}, {1001}, {}, {}}},
      {"far ahead: the second in a row resyncs", {{1, 100}, {1, 20000}, {1, 20001}}, {{100}, {}, {20001}}},
      {"a lone packet far ahead is dropped", {{1, 100}, {1, 20000}, {1, 101}}, {{100}, {}, {101}}},
  };
  for (const Case& c : cases) {
    RtpReorder r;
    std::vector<V> out;
    for (const Pkt& p : c.packets) {
      V released;
      const Bytes payload = {std::uint8_t(p.seq & 0xFF), std::uint8_t((p.seq >> 8) & 0xFF)};
      if (rtp_reorder_check(r, p.ssrc, std::uint16_t(p.seq)) != RtpStreamVerdict::drop) {
        rtp_reorder_push(r, std::uint16_t(p.seq), payload,
                         [&](std::span<const std::uint8_t> b) { released.push_back(b[0] | (b[1] << 8)); });
      }
      out.push_back(released);
    }
    EXPECT_EQ(out, c.released) << c.what;
  }
  // Only a change of SSRC, or a resync, says restart.
  RtpReorder r;
  EXPECT_EQ(rtp_reorder_check(r, 1, 10), RtpStreamVerdict::in_window);
  rtp_reorder_push(r, 10, Bytes{0}, [](auto) {});
  EXPECT_EQ(rtp_reorder_check(r, 2, 5), RtpStreamVerdict::restart);
}

TEST(RtpLatch, Table) {
  using boost::asio::ip::udp;
  const auto t0 = runtime::TimePoint{} + std::chrono::hours(1);
  const udp::endpoint a(make_address("127.0.0.1"), 4000);
  const udp::endpoint a2(make_address("127.0.0.1"), 4002);
  const udp::endpoint other(make_address("198.51.100.4"), 5000);
  const udp::endpoint v6(make_address("fe80::1%1"), 4000);
  const udp::endpoint v6_scope(make_address("fe80::1%2"), 4000);
  using std::chrono::milliseconds;
  struct Step {
    udp::endpoint from;
    milliseconds at;
    LatchVerdict want;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const auto take = LatchVerdict::take, adopt = LatchVerdict::adopt, drop = LatchVerdict::drop;
  const auto expect_steps = [&](RtpLatch& l, const std::vector<Step>& steps, const char* what) {
    for (const Step& st : steps) {
      EXPECT_EQ(rtp_latch_check(l, st.from, t0 + st.at), st.want)
          << what << " at " << st.at.count() << " ms from " << st.from;
    }
  };
  const Case cases[] = {
      {"first packet latches; a second source takes it at pace once the first is off its own",
       {{a, milliseconds(0), adopt},
        {a, milliseconds(20), take},
        {a2, milliseconds(40), drop},
        {a, milliseconds(1000), take},
        {a2, milliseconds(2999), drop},
        {a2, milliseconds(3000), adopt},
        {a, milliseconds(3020), drop}}},
      // Whatever address the offer gave (a phone advertising another
      // interface than it sends from): the first source is the caller.
      {"any first source", {{other, milliseconds(0), adopt}, {other, milliseconds(20), take}}},
      {"a lone packet takes nothing; a new source at pace takes a silent one's",
       {{a, milliseconds(0), adopt},
        {other, milliseconds(900), drop},
        {other, milliseconds(1999), drop},
        {other, milliseconds(2000), adopt},
        {other, milliseconds(2020), take}}},
      {"another port of the same address is another source",
       {{a, milliseconds(0), adopt}, {a2, milliseconds(20), drop}, {a, milliseconds(40), take}}},
      {"another IPv6 scope is another source",
       {{v6, milliseconds(0), adopt}, {v6_scope, milliseconds(20), drop}, {v6, milliseconds(40), take}}},
  };
  for (const Case& c : cases) {
    RtpLatch latch;
    expect_steps(latch, c.steps, c.what);
  }
  // After a move: the offered address latches at once; the old source's
  // packets still in flight are taken without latching it, until the
  // offered one has been silent for 2 s.
  {
    RtpLatch l;
    EXPECT_EQ(rtp_latch_check(l, a, t0), adopt);
    rtp_latch_restart(l, t0 + milliseconds(100), other);
    EXPECT_EQ(rtp_latch_check(l, a, t0 + milliseconds(120)), take);
    EXPECT_EQ(rtp_latch_check(l, other, t0 + milliseconds(140)), adopt);
    EXPECT_EQ(rtp_latch_check(l, a, t0 + milliseconds(160)), drop);
    EXPECT_EQ(rtp_latch_check(l, other, t0 + milliseconds(180)), take);
  }
  {
    RtpLatch l;
    EXPECT_EQ(rtp_latch_check(l, a, t0), adopt);
    rtp_latch_restart(l, t0, a2);
    EXPECT_EQ(rtp_latch_check(l, a, t0 + milliseconds(1999)), take);
    EXPECT_EQ(rtp_latch_check(l, a, t0 + milliseconds(2000)), adopt);
    EXPECT_EQ(rtp_latch_check(l, other, t0 + milliseconds(2020)), drop);
  }
  // The moves of a stranger spraying our port, of an old stream that goes
  // on, and of a move before any packet (`a` before the move, `a2` offered).
  struct Move {
    const char* what;
    bool latched_before = true;
    std::vector<Step> steps;  // milliseconds from the move
  };
  const Move moves[] = {
      {"a stranger waits while the offered stream is due, which latches over it",
       true,
       {{other, milliseconds(10), drop},
        {a, milliseconds(20), take},
        {other, milliseconds(890), drop},
        {a2, milliseconds(900), adopt},
        {other, milliseconds(910), drop},
        {a, milliseconds(920), drop},
        {a2, milliseconds(940), take}}},
      {"the old stream goes on, returns after 2 s and yields to the offered one",
       true,
       {{a, milliseconds(20), take},
        {a, milliseconds(1980), take},
        {a, milliseconds(2000), adopt},
        {a, milliseconds(2980), take},
        {a2, milliseconds(3000), adopt},
        {a, milliseconds(3020), drop},
        {a2, milliseconds(3040), take}}},
      {"a stranger is taken once the offered address stayed silent 2 s, and yields to it",
       true,
       {{other, milliseconds(1990), drop},
        {other, milliseconds(2000), adopt},
        {a2, milliseconds(2500), adopt},
        {other, milliseconds(2520), drop}}},
      {"the old source returns only while the offered one is silent",
       true,
       {{a2, milliseconds(100), adopt},
        {a, milliseconds(120), drop},
        {a, milliseconds(2080), drop},
        {a, milliseconds(2100), adopt}}},
      {"before any packet the call is at its start: any first source, the offered one over it",
       false,
       {{other, milliseconds(10), adopt},
        {a2, milliseconds(30), adopt},
        {other, milliseconds(50), drop},
        {other, milliseconds(4000), drop}}},
  };
  for (const Move& m : moves) {
    RtpLatch l;
    if (m.latched_before) EXPECT_EQ(rtp_latch_check(l, a, t0 - milliseconds(20)), adopt) << m.what;
    rtp_latch_restart(l, t0, a2);
    expect_steps(l, m.steps, m.what);
  }
  // A phone behind NAT after a move: its SDP names a private address it
  // never sends from; its stream comes from its public address (the one
  // latched before the move, or its signalling's) at a port of the NAT's
  // choosing. Once heard, no stranger takes the latch, however long the
  // phone stays silent.
  {
    const udp::endpoint private_sdp(make_address("192.168.1.20"), 4000);
    const udp::endpoint nat_port(make_address("127.0.0.1"), 4010);
    const udp::endpoint signalling_port(make_address("203.0.113.7"), 7078);
    struct Nat {
      const char* what;
      std::optional<boost::asio::ip::address> signalling;
      std::vector<Step> steps;  // milliseconds from the move
    };
    const Nat nats[] = {
        {"the old IP at a new port latches from its first packet; a stranger never",
         std::nullopt,
         {{other, milliseconds(5), drop},
          {nat_port, milliseconds(20), adopt},
          {other, milliseconds(30), drop},
          {nat_port, milliseconds(40), take},
          {other, milliseconds(3100), drop},
          {nat_port, milliseconds(3120), take},
          {other, milliseconds(9000), drop}}},
        {"the signalling peer's IP latches at once",
         make_address("203.0.113.7"),
         {{other, milliseconds(5), drop}, {signalling_port, milliseconds(20), adopt}, {other, milliseconds(4000), drop}}},
        {"the offered source silent 3 s, no comfort noise: a stranger is not latched",
         std::nullopt,
         {{private_sdp, milliseconds(20), adopt},
          {private_sdp, milliseconds(40), take},
          {other, milliseconds(3040), drop},
          {other, milliseconds(6000), drop},
          {private_sdp, milliseconds(6020), take}}},
        {"once heard, another port of the phone's IP waits out 2 s of silence",
         std::nullopt,
         {{nat_port, milliseconds(20), adopt},
          {a2, milliseconds(40), drop},
          {a2, milliseconds(2020), adopt},
          {private_sdp, milliseconds(2040), adopt}}},
        {"the old stream in flight is heard, and the phone's new port still latches at once",
         std::nullopt,
         {{a, milliseconds(10), take}, {nat_port, milliseconds(30), adopt}, {a, milliseconds(50), drop}}},
    };
    for (const Nat& n : nats) {
      RtpLatch l;
      EXPECT_EQ(rtp_latch_check(l, a, t0 - milliseconds(20)), adopt) << n.what;
      rtp_latch_restart(l, t0, private_sdp, n.signalling);
      expect_steps(l, n.steps, n.what);
    }
  }
  // At the call's start as after a move: the offer names where the phone
  // sends from (its IP, not always its port), the INVITE where its
  // signalling comes from. Their IPs latch at once, also over a stranger
  // that came first; once the phone has been heard a stranger never takes
  // the latch, however long the phone suppresses its silence, while a new
  // port of the phone's IP (a NAT's new mapping) still does once the
  // phone has been silent 2 s.
  {
    const udp::endpoint sdp(make_address("127.0.0.1"), 4000);
    const udp::endpoint signalling_port(make_address("203.0.113.7"), 7078);
    struct Start {
      const char* what;
      std::optional<boost::asio::ip::address> signalling;
      std::vector<Step> steps;
    };
    const Start starts[] = {
        {"a stranger first, the offered IP at another port over it, then never the stranger",
         std::nullopt,
         {{other, milliseconds(0), adopt},
          {a2, milliseconds(10), adopt},
          {other, milliseconds(30), drop},
          {a2, milliseconds(40), take},
          {other, milliseconds(4040), drop},
          {a2, milliseconds(4060), take}}},
        {"the phone quiet 4 s: the stranger never, the phone's new port after 2 s",
         std::nullopt,
         {{sdp, milliseconds(0), adopt},
          {a2, milliseconds(1500), drop},
          {other, milliseconds(2500), drop},
          {other, milliseconds(4000), drop},
          {a2, milliseconds(4000), adopt},
          {other, milliseconds(4010), drop},
          {a2, milliseconds(4020), take}}},
        {"the signalling peer's IP latches over a first stranger",
         make_address("203.0.113.7"),
         {{other, milliseconds(0), adopt},
          {signalling_port, milliseconds(20), adopt},
          {other, milliseconds(5000), drop}}},
    };
    for (const Start& st0 : starts) {
      RtpLatch l;
      rtp_latch_offer(l, sdp, st0.signalling);
      expect_steps(l, st0.steps, st0.what);
    }
  }
  // Sources the offer doesn't name (an SBC, a PBX with two interfaces) can't
  // be told from a stranger: before the lock the one latched keeps the
  // latch while it runs at its pace, and a stream at pace takes it from one
  // off its own; the latched stream is followed from any port; after the
  // lock only a new port of its IP takes it, once it has been silent 2 s.
  // The offered address keeps its rules. (Every stream kind beside every
  // stranger: latch_schedules_test.cpp.)
  {
    using Mark = RtpLatch::Mark;
    const udp::endpoint sdp(make_address("192.0.2.1"), 4000);
    const udp::endpoint sbc(make_address("198.51.100.20"), 30000);
    const udp::endpoint sbc_port(make_address("198.51.100.20"), 30002);
    const udp::endpoint offered(make_address("192.0.2.1"), 4000);
    // Each source sends its own stream: packet n of it at `at`.
    struct Packet {
      udp::endpoint from;
      std::uint32_t ssrc;
      std::uint16_t n;
      milliseconds at;
      LatchVerdict want;
      // A run of packets 20 ms apart, the first with `want`, the others taken.
      std::uint16_t run = 1;
    };
    struct Unnamed {
      const char* what;
      std::vector<Packet> packets;
    };
    const std::uint32_t s_sbc = 0x5BC, s_stranger = 0x777, s_phone = 0x111;
    const Unnamed cases[] = {
        {"before the lock a stream at pace takes a quiet source's call, which it gets back once that is off pace",
         {{sbc, s_sbc, 0, milliseconds(0), adopt, 60},
          {other, s_stranger, 0, milliseconds(2000), drop},
          {other, s_stranger, 1, milliseconds(3180), drop},
          {other, s_stranger, 2, milliseconds(3200), adopt, 60},
          {sbc, s_sbc, 60, milliseconds(4370), drop},
          {sbc, s_sbc, 61, milliseconds(4390), drop},
          {sbc, s_sbc, 62, milliseconds(4900), drop},
          {sbc, s_sbc, 63, milliseconds(4920), adopt}}},
        {"a stranger came first: a stream at pace takes the call once the stranger is off its pace, and keeps it",
         {{other, s_stranger, 0, milliseconds(0), adopt, 60},
          {sbc, s_sbc, 0, milliseconds(1190), drop},
          {sbc, s_sbc, 1, milliseconds(1700), drop},
          {sbc, s_sbc, 2, milliseconds(1720), adopt, 60},
          {other, s_stranger + 1, 0, milliseconds(2500), drop},
          {other, s_stranger, 60, milliseconds(3000), drop}}},
        {"two sources sending at once never take it from each other",
         {{sbc, s_sbc, 0, milliseconds(0), adopt},
          {other, s_stranger, 0, milliseconds(1), drop},
          {sbc, s_sbc, 1, milliseconds(20), take},
          {other, s_stranger, 1, milliseconds(21), drop},
          {sbc, s_sbc, 100, milliseconds(2000), take},
          {other, s_stranger, 100, milliseconds(2001), drop}}},
        {"the latched stream is followed to a new port of the SBC; a stranger's lone packet takes nothing",
         {{sbc, s_sbc, 0, milliseconds(0), adopt, 10},
          {other, s_stranger, 0, milliseconds(2180), drop},
          {sbc_port, s_sbc, 10, milliseconds(3000), adopt},
          {other, s_stranger, 1, milliseconds(3020), drop}}},
        {"locked: another stream of the source's IP takes it once the source has been silent 2 s, a stranger never",
         {{sbc, s_sbc, 0, milliseconds(0), adopt, 160},
          {sbc_port, s_sbc + 1, 0, milliseconds(4000), drop},
          {other, s_stranger, 0, milliseconds(5000), drop},
          {other, s_stranger, 1, milliseconds(5020), drop},
          {sbc_port, s_sbc + 1, 1, milliseconds(5180), adopt},
          {other, s_stranger, 2, milliseconds(9000), drop}}},
        {"the offered address latches over the SBC's stream, which never takes it back",
         {{sbc, s_sbc, 0, milliseconds(0), adopt},
          {offered, s_phone, 0, milliseconds(500), adopt},
          {sbc, s_sbc, 1, milliseconds(520), drop},
          {sbc, s_sbc, 2, milliseconds(5000), drop},
          {other, s_stranger, 0, milliseconds(5000), drop}}},
    };
    for (const Unnamed& c : cases) {
      RtpLatch l;
      rtp_latch_offer(l, sdp, std::nullopt);
      for (const Packet& p : c.packets) {
        for (std::uint16_t k = 0; k < p.run; ++k) {
          const std::uint16_t n = std::uint16_t(p.n + k);
          const Mark mark{p.ssrc, std::uint16_t(1000 + n), 16000u + 160u * n};
          const milliseconds at = p.at + milliseconds(20 * k);
          EXPECT_EQ(rtp_latch_check(l, p.from, t0 + at, mark), k == 0 ? p.want : take)
              << c.what << ": packet " << n << " of " << std::hex << p.ssrc << std::dec << " at " << at.count()
              << " ms";
        }
      }
    }
    // After a move the stream latched before is no first stream: it waits
    // as any source does.
    RtpLatch l;
    rtp_latch_offer(l, sdp, std::nullopt);
    EXPECT_EQ(rtp_latch_check(l, sbc, t0, Mark{s_sbc, 1, 160}), adopt);
    rtp_latch_restart(l, t0 + milliseconds(20), udp::endpoint(make_address("192.0.2.9"), 4000));
    EXPECT_EQ(rtp_latch_check(l, other, t0 + milliseconds(2100), Mark{s_stranger, 1, 160}), adopt);
    EXPECT_EQ(rtp_latch_check(l, sbc, t0 + milliseconds(2200), Mark{s_sbc, 2, 320}), drop);
  }
  // Packets that continue the latched stream (same SSRC, a number a little
  // ahead, a timestamp no further ahead than the time allows) take it from
  // anywhere: a phone that moved to another network. Anything else of its
  // IP does not.
  {
    using Mark = RtpLatch::Mark;
    const udp::endpoint sdp(make_address("127.0.0.1"), 4000);
    const udp::endpoint roamed(make_address("198.51.100.30"), 6000);
    struct Roam {
      const char* what;
      Mark mark;
      milliseconds at;
      LatchVerdict want;
    };
    // The stream stands at number 109, timestamp 1760 (at 200 ms).
    const Roam roams[] = {
        {"the next packet after a 1 s pause", {0xABC, 110, 1760 + 8000}, milliseconds(1200), adopt},
        {"a few lost on the way", {0xABC, 115, 1760 + 960}, milliseconds(320), adopt},
        {"another SSRC", {0xABD, 110, 1920}, milliseconds(220), drop},
        {"a number already passed", {0xABC, 109, 1920}, milliseconds(220), drop},
        {"a number far ahead", {0xABC, 400, 1920}, milliseconds(220), drop},
        {"a timestamp that went back", {0xABC, 110, 1600}, milliseconds(220), drop},
        {"a timestamp ahead of the time", {0xABC, 110, 1760 + 8000 + 8 * 220 + 8}, milliseconds(420), drop},
    };
    for (const Roam& r : roams) {
      RtpLatch l;
      rtp_latch_offer(l, sdp, std::nullopt);
      for (std::uint16_t i = 0; i < 10; ++i)
        rtp_latch_check(l, sdp, t0 + milliseconds(20 * (i + 1)), Mark{0xABC, std::uint16_t(100 + i), 320u + 160u * i});
      EXPECT_EQ(rtp_latch_check(l, roamed, t0 + r.at, r.mark), r.want) << r.what;
    }
  }
  // A clock that went back counts as no silence.
  RtpLatch latch;
  rtp_latch_check(latch, a, t0);
  EXPECT_EQ(rtp_latch_check(latch, a2, t0 - std::chrono::seconds(10)), drop);
}

// The latch keeps no table of the streams it met: a stranger's 5 packets
// with 5 SSRCs before the phone's first, and a phone at its offered address
// that changes SSRC 4 times without a re-INVITE (and, for good measure,
// 1000 sources and SSRCs after them) leave it as it was, the phone's.
TEST(RtpLatch, ManySourcesAndSsrcs) {
  using boost::asio::ip::udp;
  using Mark = RtpLatch::Mark;
  using std::chrono::milliseconds;
  const auto t0 = runtime::TimePoint{} + std::chrono::hours(1);
  const udp::endpoint offered(make_address("127.0.0.5"), 4000);
  const udp::endpoint sbc(make_address("127.0.0.6"), 30000);
  const udp::endpoint stranger(make_address("127.0.0.9"), 5000);
  const auto many = [&](RtpLatch& l, milliseconds from) {
    for (std::uint32_t i = 0; i < 1000; ++i) {
      const udp::endpoint ep(make_address("127.0.1." + std::to_string(i % 250)), std::uint16_t(6000 + i));
      EXPECT_EQ(rtp_latch_check(l, ep, t0 + from + milliseconds(i), Mark{0x9000 + i, std::uint16_t(i), 160 * i}),
                LatchVerdict::drop);
    }
  };
  {
    RtpLatch l;
    rtp_latch_offer(l, offered, make_address("127.0.0.1"));
    for (std::uint32_t k = 0; k < 5; ++k)
      rtp_latch_check(l, stranger, t0 + milliseconds(20 * k), Mark{0x5757 + k, std::uint16_t(40000 + 1000 * k), 0});
    // The SBC takes the call once the stranger is off its pace (at 0.6 s).
    for (std::uint16_t n = 0; n < 200; ++n) {
      const auto v = rtp_latch_check(l, sbc, t0 + milliseconds(500 + 20 * n), Mark{0x3131, n, 160u * n});
      EXPECT_EQ(v, n < 6 ? LatchVerdict::drop : n == 6 ? LatchVerdict::adopt : LatchVerdict::take)
          << "the SBC's packet " << n;
    }
    many(l, milliseconds(4500));
    EXPECT_EQ(l.source->from, sbc);
  }
  {
    RtpLatch l;
    rtp_latch_offer(l, offered, make_address("127.0.0.1"));
    for (std::uint16_t n = 0; n < 500; ++n) {
      const std::uint32_t ssrc = 0x3131 + n / 100;  // a new one every 2 s
      EXPECT_EQ(rtp_latch_check(l, offered, t0 + milliseconds(20 * n), Mark{ssrc, n, 160u * n}),
                n == 0 ? LatchVerdict::adopt : LatchVerdict::take)
          << "packet " << n;
    }
    many(l, milliseconds(10000));
    EXPECT_EQ(rtp_latch_check(l, offered, t0 + milliseconds(11000), Mark{0x3136, 1, 1}), LatchVerdict::take);
  }
}

RtpView event(std::uint8_t code, std::uint32_t ts, std::uint32_t ssrc, bool end) {
  static std::vector<std::array<std::uint8_t, 4>> keep;
  keep.push_back({code, std::uint8_t(end ? 0x8A : 0x0A), 0x00, 0xA0});
  RtpView v;
  v.payload_type = 101;
  v.timestamp = ts;
  v.ssrc = ssrc;
  v.payload = keep.back();
  return v;
}

TEST(RtpEvents, OneDigitPerEvent) {
  RtpDigitState st;
  EXPECT_EQ(rtp_event_digit(st, event(5, 1000, 7, false)), '5');
  EXPECT_EQ(rtp_event_digit(st, event(5, 1000, 7, false)), std::nullopt);  // repeat
  EXPECT_EQ(rtp_event_digit(st, event(5, 1000, 7, true)), std::nullopt);   // end packet
  EXPECT_EQ(rtp_event_digit(st, event(5, 1800, 7, false)), '5');           // a new event
  EXPECT_EQ(rtp_event_digit(st, event(5, 1800, 8, false)), '5');           // another source
  EXPECT_EQ(rtp_event_digit(st, event(11, 2600, 8, false)), '#');
  EXPECT_EQ(rtp_event_digit(st, event(15, 3400, 8, true)), 'D');  // first packet seen is an end one
  EXPECT_EQ(rtp_event_digit(st, event(16, 4200, 8, false)), std::nullopt);
  RtpView short_one = event(1, 5000, 8, false);
  short_one.payload = short_one.payload.first(3);
  EXPECT_EQ(rtp_event_digit(st, short_one), std::nullopt);
}

TEST(InfoDigits, Table) {
  const std::string relay = "application/dtmf-relay";
  struct Case {
    std::string type;
    std::string body;
    std::optional<char> want;
  };
  const Case cases[] = {
      {relay, "Signal=11\r\nDuration=160\r\n", '#'},
      {relay, "signal= 5\n", '5'},
      {relay, "Signal=b", 'B'},
      {relay, "Signal=16", std::nullopt},
      {relay, "Signal=10", '*'},
      {relay, "Signal=15", 'D'},
      {relay, "Signal=*", '*'},
      {relay, "Signal=+7", '7'},
      {relay, "Signal=+16", std::nullopt},
      {relay, "Signal=07", '7'},
      {relay, "Signal=300", std::nullopt},
      {relay, "Signal=", std::nullopt},
      {relay, "Signal=x\nSignal=5", std::nullopt},  // only the first Signal line counts
      {relay, "Duration=160\n  SIGNAL  = 9 \r\n", '9'},
      {relay, "no equals sign\nSignal=3", '3'},
      {relay, "Duration=160", std::nullopt},
      {"Application/DTMF-Relay; charset=x", "Signal=1", '1'},
      {"application/dtmf", " 4\r\n", '4'},
      {"application/dtmf", "12", 'A'},
      {"application/dtmf", "", std::nullopt},
      {"text/plain", "Signal=5", std::nullopt},
      {"", "Signal=5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sip_info_dtmf_parse(c.type, c.body), c.want) << c.type << " / " << c.body;
  }
}

}  // namespace
}  // namespace corvane::sip
