// RTP packet helpers: the header checks, the packet as sent, the reorder
// buffer, the symmetric-RTP latch, RFC 4733 events and INFO digits.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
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

// Each source sends its own stream: consecutive numbers, timestamps 160
// apart (20 ms) unless a step says otherwise.
class Feed {
 public:
  struct Step {
    boost::asio::ip::udp::endpoint from;
    std::chrono::milliseconds at;
    LatchVerdict want;
    int count = 1;  // a run of packets `every` apart, the others `then`
    LatchVerdict then = LatchVerdict::take;
    std::chrono::milliseconds every{20};
    std::uint32_t step = 160;  // timestamp step
  };
  explicit Feed(RtpLatch& l) : l_(l) {}
  void steps(const std::vector<Step>& steps, const std::string& what, std::chrono::milliseconds base = {}) {
    for (const Step& st : steps)
      for (int k = 0; k < st.count; ++k) {
        const auto at = base + st.at + st.every * k;
        EXPECT_EQ(send(st.from, at, st.step), k == 0 ? st.want : st.then)
            << what << ": packet " << k << " of the run at " << st.at.count() << " ms from " << st.from << " (at "
            << at.count() << " ms)";
      }
  }
  LatchVerdict send(const boost::asio::ip::udp::endpoint& from, std::chrono::milliseconds at, std::uint32_t step = 160) {
    auto& m = marks_[from];
    if (m.ssrc == 0) m = {std::uint32_t(0x1000 + marks_.size()), 1000, 16000};
    m.seq = std::uint16_t(m.seq + 1);
    m.timestamp += step;
    return rtp_latch_check(l_, from, t0 + at, m);
  }
  const runtime::TimePoint t0 = runtime::TimePoint{} + std::chrono::hours(1);

 private:
  RtpLatch& l_;
  std::map<boost::asio::ip::udp::endpoint, RtpLatch::Mark> marks_;
};

TEST(RtpLatch, Table) {
  using boost::asio::ip::udp;
  using std::chrono::milliseconds;
  const udp::endpoint a(make_address("127.0.0.1"), 4000);
  const udp::endpoint a2(make_address("127.0.0.1"), 4002);
  const udp::endpoint other(make_address("198.51.100.4"), 5000);
  const udp::endpoint v6(make_address("fe80::1%1"), 4000);
  const udp::endpoint v6_scope(make_address("fe80::1%2"), 4000);
  using Step = Feed::Step;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const auto take = LatchVerdict::take, adopt = LatchVerdict::adopt, drop = LatchVerdict::drop;
  // Sources no one names: the first is the call's; another takes it only
  // by out-carrying it with 4 packets in sequence.
  const Case cases[] = {
      {"a lone packet, a pair or three take nothing; four in sequence that carry more than a silent source do",
       {{a, milliseconds(0), adopt, 10},
        {other, milliseconds(2000), drop, 3, drop},
        {other, milliseconds(2060), adopt},
        {other, milliseconds(2080), take},
        {a, milliseconds(2100), drop}}},
      // Whatever address the offer gave (a phone advertising another
      // interface than it sends from): the first source is the caller.
      {"any first source", {{other, milliseconds(0), adopt}, {other, milliseconds(20), take}}},
      {"a pair inside the source's first 20 ms takes nothing, nor does its stream beside the source's",
       {{a, milliseconds(0), adopt},
        {other, milliseconds(5), drop, 2, drop, milliseconds(10)},
        {a, milliseconds(20), take, 200},
        {other, milliseconds(25), drop, 200, drop}}},
      {"a source just latched may send packets of 120 ms: four in 60 ms take nothing",
       {{a, milliseconds(0), adopt}, {other, milliseconds(10), drop, 4, drop}, {a, milliseconds(120), take, 30, take,
                                                                              milliseconds(120), 960}}},
      {"another port of the same address is another source",
       {{a, milliseconds(0), adopt}, {a2, milliseconds(20), drop}, {a, milliseconds(40), take}}},
      {"another IPv6 scope is another source",
       {{v6, milliseconds(0), adopt}, {v6_scope, milliseconds(20), drop}, {v6, milliseconds(40), take}}},
      // A trickle is the call's from its first packet, but a stream at full
      // pace out-carries it at once and it never takes the call back.
      {"a trickle that sent first loses the call to a stream at full pace",
       {{other, milliseconds(0), adopt, 3, take, milliseconds(520)},
        {a, milliseconds(1100), drop, 4, drop},
        {a, milliseconds(1180), adopt},
        {a, milliseconds(1200), take, 300},
        {other, milliseconds(1560), drop, 12, drop, milliseconds(520)}}},
  };
  for (const Case& c : cases) {
    RtpLatch latch;
    Feed(latch).steps(c.steps, c.what);
  }
  // Two sources at full pace from the start, 1 ms apart: neither takes the
  // call from the other, and the first locks.
  {
    RtpLatch l;
    Feed f(l);
    for (int n = 0; n < 250; ++n) {
      EXPECT_EQ(f.send(a, milliseconds(20 * n)), n == 0 ? adopt : take) << n;
      EXPECT_EQ(f.send(other, milliseconds(20 * n + 1)), drop) << n;
    }
    EXPECT_TRUE(l.locked);
  }
  // A source that sends a third of its packets carries less than a stream
  // at full pace beside it, which takes the call; the first never locks.
  {
    RtpLatch l;
    Feed f(l);
    std::optional<int> taken;
    for (int n = 0; n < 250; ++n) {
      if (n % 3 == 0) {
        const auto v = f.send(a, milliseconds(20 * n));
        if (taken) EXPECT_EQ(v, drop) << n;
      }
      const auto v = f.send(other, milliseconds(20 * n + 10));
      if (v == adopt) taken = n;
    }
    ASSERT_TRUE(taken);
    EXPECT_LE(*taken, 60) << "the stream at full pace took the call only at its packet " << *taken;
  }
  // A trickle alone never locks: 4 s of one packet every 0.5 s (its
  // timestamps stepping 120 ms), then a stream at pace takes the call.
  {
    RtpLatch l;
    Feed f(l);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(f.send(other, milliseconds(500 * n), 960), n == 0 ? adopt : take);
    EXPECT_FALSE(l.locked);
    std::optional<int> taken;
    for (int n = 0; n < 50 && !taken; ++n)
      if (f.send(a, milliseconds(4000 + 20 * n)) == adopt) taken = n;
    ASSERT_TRUE(taken);
    EXPECT_LE(*taken, 20);
  }
  // Locked after 3 s at pace: a stream at pace while the source is silent
  // takes nothing, however long.
  {
    RtpLatch l;
    Feed f(l);
    f.steps({{a, milliseconds(0), adopt, 160}, {other, milliseconds(4000), drop, 300, drop}}, "locked");
    EXPECT_TRUE(l.locked);
    EXPECT_EQ(f.send(a, milliseconds(11000)), take);
  }
  // After a new offer: the source latched keeps the call (its next packet
  // is adopted again: our packets go back to it) and learns again; the
  // offered address takes it at once; a stranger out-carries only a stream
  // that stopped.
  struct Move {
    const char* what;
    std::vector<Step> steps;  // milliseconds from the move
  };
  const Move moves[] = {
      {"the stream going on keeps the call beside a stranger at pace, until the offered one sends",
       {{a, milliseconds(0), adopt},
        {a, milliseconds(20), take, 150},
        {other, milliseconds(10), drop, 150, drop},
        {a2, milliseconds(3100), adopt},
        {a, milliseconds(3120), drop}}},
  };
  for (const Move& m : moves) {
    RtpLatch l;
    Feed f(l);
    f.steps({{a, milliseconds(0), adopt, 200}}, m.what);
    EXPECT_TRUE(l.locked);
    rtp_latch_restart(l, f.t0 + milliseconds(4000), a2);
    EXPECT_FALSE(l.locked);
    f.steps(m.steps, m.what, milliseconds(4000));
  }
  {
    // A stream that stopped at the move is out-carried by a stranger at
    // pace once a second has passed (half a second for packets held back
    // on the way, and the stranger's media beyond the stopped stream's
    // last half second), which yields to the offered address.
    RtpLatch l;
    Feed f(l);
    f.steps({{a, milliseconds(0), adopt, 200}}, "stopped");
    rtp_latch_restart(l, f.t0 + milliseconds(4000), a2);
    std::optional<milliseconds> taken;
    for (int n = 0; n < 100 && !taken; ++n)
      if (f.send(other, milliseconds(4000 + 20 * n)) == adopt) taken = milliseconds(20 * n);
    ASSERT_TRUE(taken);
    EXPECT_GE(*taken, milliseconds(900));
    EXPECT_LE(*taken, milliseconds(1100));
    // The IP latched before the offer is the phone's: its stream coming
    // back takes the call at once, the offered address too.
    EXPECT_EQ(f.send(a, milliseconds(6000)), adopt);
    EXPECT_EQ(f.send(other, milliseconds(6005)), drop);
    EXPECT_EQ(f.send(a2, milliseconds(6010)), adopt);
    EXPECT_EQ(f.send(other, milliseconds(6020)), drop);
  }
  {
    // Before any packet the call is at its start: any first source, the
    // offered one over it.
    RtpLatch l;
    Feed f(l);
    rtp_latch_restart(l, f.t0, a2);
    f.steps({{other, milliseconds(10), adopt},
             {a2, milliseconds(30), adopt},
             {other, milliseconds(50), drop},
             {other, milliseconds(4000), drop}},
            "before any packet");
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
          {other, milliseconds(3100), drop, 10, drop},
          {nat_port, milliseconds(3320), take},
          {other, milliseconds(9000), drop}}},
        {"the signalling peer's IP latches at once",
         make_address("203.0.113.7"),
         {{other, milliseconds(5), drop}, {signalling_port, milliseconds(20), adopt}, {other, milliseconds(4000), drop}}},
        {"the offered source silent 3 s, no comfort noise: a stranger is not latched",
         std::nullopt,
         {{private_sdp, milliseconds(20), adopt},
          {private_sdp, milliseconds(40), take},
          {other, milliseconds(3040), drop, 50, drop},
          {private_sdp, milliseconds(6020), take}}},
        {"once heard, another port of the phone's IP waits out 2 s of silence",
         std::nullopt,
         {{nat_port, milliseconds(20), adopt},
          {a2, milliseconds(40), drop},
          {a2, milliseconds(2020), adopt},
          {private_sdp, milliseconds(2040), adopt}}},
        {"the stream of before the move is taken again, and the phone's new port still latches at once",
         std::nullopt,
         {{a, milliseconds(10), adopt}, {nat_port, milliseconds(30), adopt}, {a, milliseconds(50), drop}}},
    };
    for (const Nat& n : nats) {
      RtpLatch l;
      Feed f(l);
      EXPECT_EQ(f.send(a, milliseconds(0)), adopt) << n.what;
      rtp_latch_restart(l, f.t0 + milliseconds(20), private_sdp, n.signalling);
      f.steps(n.steps, n.what, milliseconds(20));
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
          {other, milliseconds(30), drop, 100, drop},
          {a2, milliseconds(4060), take}}},
        {"the phone quiet 4 s: the stranger never, the phone's new port after 2 s",
         std::nullopt,
         {{sdp, milliseconds(0), adopt},
          {a2, milliseconds(1500), drop},
          {other, milliseconds(2500), drop, 70, drop},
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
      Feed(l).steps(st0.steps, st0.what);
    }
  }
  // Packets that continue the latched stream (same SSRC, a number a little
  // ahead, a timestamp no further ahead than the time allows) take it from
  // anywhere: a phone that moved to another network. Anything else of its
  // IP does not.
  {
    using Mark = RtpLatch::Mark;
    const auto t0 = runtime::TimePoint{} + std::chrono::hours(1);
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
  // A clock that went back counts as no silence: the stream carried the
  // last second.
  {
    RtpLatch latch;
    Feed f(latch);
    for (int n = 0; n < 50; ++n) f.send(a, milliseconds(20 * n));
    for (int n = 0; n < 10; ++n) EXPECT_EQ(f.send(a2, milliseconds(-10000 + 20 * n)), drop);
  }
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
    // The SBC takes the call once it carried more than the stranger by
    // what may be one of its packets (120 ms: its 5 SSRCs show no packet
    // time), at 0.72 s.
    for (std::uint16_t n = 0; n < 200; ++n) {
      const auto v = rtp_latch_check(l, sbc, t0 + milliseconds(500 + 20 * n), Mark{0x3131, n, 160u * n});
      EXPECT_EQ(v, n < 11 ? LatchVerdict::drop : n == 11 ? LatchVerdict::adopt : LatchVerdict::take)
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
