// The media object on the manual clock against loopback sockets: the send
// loop's packets, queue and played-out notice, re-offers, and the receive
// loop's checks, digits, latch and audio.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <variant>

#include "base/log.hpp"
#include "media_world.hpp"
#include "telephony/sip/g722.hpp"
#include "telephony/sip/rtp.hpp"

namespace corvane::sip {
namespace {

using media_testing::Bytes;
using media_testing::LoopPeer;
using media_testing::MediaWorld;
using std::chrono::milliseconds;

SipMediaParams params_to(const LoopPeer& far, Codec codec, std::uint8_t pt) {
  SipMediaParams p;
  p.remote = far.endpoint();
  p.codec = codec;
  p.audio_pt = pt;
  p.telephone_event = true;
  p.telephone_event_pt = 101;
  p.rfc4733 = true;
  return p;
}

RtpView parsed(const std::optional<Bytes>& b) {
  EXPECT_TRUE(b.has_value());
  static std::vector<Bytes> keep;
  keep.push_back(b.value_or(Bytes{}));
  return rtp_parse(keep.back()).value_or(RtpView{});
}

bool is_mark(const std::optional<engine::TransportMessage>& m) {
  return m && std::holds_alternative<engine::transport::Mark>(*m);
}

TEST(MediaLoop, BothTasksRunOnTheLoopTheSessionNames) {
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{.network_threads = 1, .clock = &clock, .call_loops = 2}};
  boost::asio::io_context& other = rt.call_io();
  boost::asio::io_context& own = rt.call_io();
  ASSERT_NE(&own, &other);
  auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
  auto inbox = std::make_shared<engine::SessionInbox>(std::move(tx), own.get_executor());
  LoopPeer far;
  boost::asio::ip::udp::socket s(rt.io());
  s.open(boost::asio::ip::udp::v4());
  s.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  auto media = sip_media_start(rt, std::move(s), params_to(far, Codec::pcmu, 0), inbox);
  EXPECT_EQ(&boost::asio::query(media->socket.get_executor(), boost::asio::execution::context),
            static_cast<boost::asio::execution_context*>(&own));
  EXPECT_TRUE(far.recv()) << "the send loop runs there";
  media->cancel.cancel();
  media.reset();
  rt.shutdown();
}

TEST(SendLoop, SequenceTimestampAndMarker) {
  LoopPeer far;
  MediaWorld w;
  w.start(params_to(far, Codec::pcmu, 0));
  const RtpView first = parsed(far.recv());  // the first tick comes at once
  EXPECT_TRUE(first.marker);
  EXPECT_EQ(first.payload_type, 0);
  EXPECT_LT(first.seq, 32768);  // 15 random bits
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(w.tick());
    const RtpView p = parsed(far.recv());
    EXPECT_FALSE(p.marker);
    EXPECT_EQ(p.seq, std::uint16_t(first.seq + i));
    EXPECT_EQ(p.timestamp, first.timestamp + 160u * std::uint32_t(i));
    EXPECT_EQ(p.ssrc, first.ssrc);
  }
  EXPECT_EQ(w.media->sent.load(), 4u);
}

TEST(SendLoop, MergedTicksSendOnePacketPerPeriod) {
  LoopPeer far;
  MediaWorld w;
  w.start(params_to(far, Codec::pcma, 8));
  ASSERT_TRUE(far.recv());
  ASSERT_TRUE(w.tick(milliseconds(100)));  // five periods at once
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(far.recv()) << i;
  EXPECT_FALSE(far.recv(milliseconds(50)));
  EXPECT_EQ(w.media->sent.load(), 6u);
}

TEST(SendLoop, SilencePerCodec) {
  G722Encoder enc = g722_encoder_new();
  const std::vector<std::int16_t> zeros(320, 0);
  const auto g722_first = g722_encode(enc, zeros);
  const auto g722_second = g722_encode(enc, zeros);
  struct Case {
    Codec codec;
    std::uint8_t pt;
    Bytes first, second;
  };
  const Case cases[] = {
      {Codec::pcmu, 0, Bytes(160, 0xFF), Bytes(160, 0xFF)},
      {Codec::pcma, 8, Bytes(160, 0xD5), Bytes(160, 0xD5)},
      {Codec::g722, 9, g722_first, g722_second},
  };
  for (const Case& c : cases) {
    LoopPeer far;
    MediaWorld w;
    w.start(params_to(far, c.codec, c.pt));
    const RtpView a = parsed(far.recv());
    ASSERT_TRUE(w.tick());
    const RtpView b = parsed(far.recv());
    EXPECT_EQ(a.payload_type, c.pt);
    EXPECT_EQ(Bytes(a.payload.begin(), a.payload.end()), c.first) << int(c.codec);
    EXPECT_EQ(Bytes(b.payload.begin(), b.payload.end()), c.second) << int(c.codec);
    EXPECT_EQ(b.timestamp - a.timestamp, 160u);
  }
}

TEST(SendLoop, QueuedSpeechDrainsAndPlaysOutOnce) {
  LoopPeer far;
  MediaWorld w;
  w.start(params_to(far, Codec::pcmu, 0));
  ASSERT_TRUE(far.recv());
  ASSERT_TRUE(w.parked());
  std::atomic<int> woken{0};
  w.media->played_out.on_notify([&] { ++woken; });

  const std::vector<std::int16_t> speech(7680, 8000);  // 480 ms at 16 kHz
  sip_media_push(*w.media, speech);
  EXPECT_EQ(sip_media_queued_ms(*w.media), 480u);
  for (std::uint64_t left = 460;; left -= 20) {
    ASSERT_TRUE(w.tick());
    EXPECT_EQ(sip_media_queued_ms(*w.media), left);
    const RtpView p = parsed(far.recv());
    EXPECT_NE(p.payload[80], 0xFF);  // speech, not silence
    if (left == 0) break;
    EXPECT_TRUE(w.quiet(milliseconds(1)));
  }
  EXPECT_TRUE(is_mark(w.next()));
  EXPECT_EQ(woken.load(), 1);
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(parsed(far.recv()).payload[0], 0xFF);
  EXPECT_TRUE(w.quiet());  // one notice only
}

TEST(SendLoop, ClearSendsSilenceAndPlaysOut) {
  LoopPeer far;
  MediaWorld w;
  w.start(params_to(far, Codec::pcma, 8));
  ASSERT_TRUE(far.recv());
  ASSERT_TRUE(w.parked());
  sip_media_push(*w.media, std::vector<std::int16_t>(3200, 5000));
  ASSERT_TRUE(w.tick());
  EXPECT_NE(parsed(far.recv()).payload[80], 0xD5);
  sip_media_clear(*w.media);
  EXPECT_EQ(sip_media_queued_ms(*w.media), 0u);
  ASSERT_TRUE(w.tick());
  const RtpView p = parsed(far.recv());
  EXPECT_EQ(Bytes(p.payload.begin(), p.payload.end()), Bytes(160, 0xD5));
  EXPECT_TRUE(is_mark(w.next()));
  // Clearing an empty queue reports nothing.
  sip_media_clear(*w.media);
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(w.quiet());
}

Bytes pcmu_packet(std::uint16_t seq, std::uint8_t fill = 0x80) {
  return rtp_packet_build(0, false, seq, std::uint32_t(seq) * 160, 0x1111, Bytes(160, fill));
}

TEST(SendLoop, ReofferToG722MovesTheDestination) {
  LoopPeer far, moved, later;
  MediaWorld w;
  w.start(params_to(far, Codec::pcmu, 0));
  ASSERT_TRUE(far.recv());
  ASSERT_TRUE(w.parked());
  sip_media_push(*w.media, std::vector<std::int16_t>(1600, 1000));

  // Before any packet arrived: the destination follows the new offer, the
  // queue empties and the packets are G.722 from the next tick on.
  sip_media_update_remote(*w.media, params_to(moved, Codec::g722, 9));
  EXPECT_EQ(sip_media_queued_ms(*w.media), 0u);
  ASSERT_TRUE(w.tick());
  const RtpView g = parsed(moved.recv());
  EXPECT_EQ(g.payload_type, 9);
  EXPECT_FALSE(g.marker);
  EXPECT_EQ(g.payload.size(), 160u);
  EXPECT_FALSE(far.recv(milliseconds(50)));
  sip_media_push(*w.media, std::vector<std::int16_t>(1600, 1000));
  EXPECT_EQ(sip_media_queued_ms(*w.media), 100u);  // 1600 samples at 16 kHz

  // A packet from `moved` latches it; a later re-offer with a new address
  // moves the destination all the same: the far end moved its media.
  // (The queue that the re-offer emptied had been played out first.)
  EXPECT_TRUE(is_mark(w.next()));
  moved.send_to(w.media_port, rtp_packet_build(9, false, 1, 0, 0x2222, Bytes(160, 0x00)));
  auto heard = w.next();
  ASSERT_TRUE(heard && std::holds_alternative<engine::transport::Audio>(*heard));
  EXPECT_EQ(std::get<engine::transport::Audio>(*heard).samples.size(), 320u);
  sip_media_update_remote(*w.media, params_to(later, Codec::pcmu, 0));
  ASSERT_TRUE(w.tick());
  EXPECT_EQ(parsed(later.recv()).payload_type, 0);
  EXPECT_FALSE(moved.recv(milliseconds(50)));
  EXPECT_FALSE(w.media->latched.load());
}

// A PBX moves the media (a transfer, direct media): the re-offer names a new
// port, and the new stream comes from there with its own SSRC and numbers
// behind the old ones.
TEST(SendLoop, MovedMediaIsSentToAtOnceAndItsNewStreamHeard) {
  LoopPeer sdp, a, b;
  MediaWorld w;
  w.start(params_to(sdp, Codec::pcmu, 0));
  ASSERT_TRUE(sdp.recv());
  ASSERT_TRUE(w.parked());
  // The first stream comes from `a` (not the offer's port): latched.
  for (std::uint16_t seq = 40000; seq < 40003; ++seq) {
    a.send_to(w.media_port, rtp_packet_build(0, false, seq, seq * 160u, 1, Bytes(160, 0x80)));
    ASSERT_TRUE(w.next());
  }
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(a.recv());
  // A re-offer with the offer's address again (a hold, a codec change)
  // leaves the latched source alone.
  sip_media_update_remote(*w.media, params_to(sdp, Codec::pcmu, 0));
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(a.recv());
  EXPECT_FALSE(sdp.recv(milliseconds(50)));

  // The new port: the very next tick goes there.
  sip_media_update_remote(*w.media, params_to(b, Codec::pcmu, 0));
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(b.recv());
  EXPECT_FALSE(a.recv(milliseconds(50)));
  // The old stream goes on (still in flight, or an SBC's that goes on
  // whatever the offer names): it keeps the call, and our packets go back
  // to it, until the offered address sends.
  a.send_to(w.media_port, rtp_packet_build(0, false, 40003, 40003 * 160u, 1, Bytes(160, 0x80)));
  ASSERT_TRUE(w.next());
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(a.recv());
  EXPECT_FALSE(b.recv(milliseconds(50)));
  // SSRC 2 numbered 10,000 behind: heard from its first packet on.
  for (std::uint16_t seq = 30000; seq < 30003; ++seq) {
    b.send_to(w.media_port, rtp_packet_build(0, false, seq, seq * 160u, 2, Bytes(160, 0x80)));
    auto m = w.next();
    ASSERT_TRUE(m && std::holds_alternative<engine::transport::Audio>(*m)) << seq;
  }
  EXPECT_TRUE(w.media->latched.load());
  // Once the new stream speaks, our packets go to it and the old source is
  // another one again.
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(b.recv());
  a.send_to(w.media_port, rtp_packet_build(0, false, 40004, 40004 * 160u, 1, Bytes(160, 0x80)));
  EXPECT_TRUE(w.quiet());
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(b.recv());
  EXPECT_FALSE(a.recv(milliseconds(50)));
}

// Drops what reached `p` so far.
void drain(const LoopPeer& p) {
  while (p.recv(milliseconds(0))) {
  }
}

bool is_audio(const std::optional<engine::TransportMessage>& m) {
  return m && std::holds_alternative<engine::transport::Audio>(*m);
}

// The offered stream from `b` (SSRC 2): each of its packets is heard at
// once while `other_sends` goes on unheard, and every tick goes to `b`.
void offered_stream_wins(MediaWorld& w, const LoopPeer& b, const std::function<void()>& other_sends) {
  for (std::uint16_t seq = 30000; seq < 30005; ++seq) {
    b.send_to(w.media_port, rtp_packet_build(0, false, seq, seq * 160u, 2, Bytes(160, 0x80)));
    ASSERT_TRUE(is_audio(w.next())) << seq;
    other_sends();
    EXPECT_TRUE(w.quiet(milliseconds(30)));
    ASSERT_TRUE(w.tick());
    EXPECT_TRUE(b.recv()) << seq;
  }
}

// After a move the address the re-offer named wins: the stream before it
// stops at the move, and a stranger spraying our port from 10 ms after it
// carries less than that stream's last second for the next 890 ms: it is
// not heard and gets none of our packets, and the offered stream that
// starts then is heard at once.
TEST(ReceiveLoop, AStrangerAfterAMoveYieldsToTheOfferedStream) {
  LoopPeer sdp, a, b, stranger("127.0.0.9");
  MediaWorld w;
  w.start(params_to(sdp, Codec::pcmu, 0));
  ASSERT_TRUE(sdp.recv());
  ASSERT_TRUE(w.parked());
  for (std::uint16_t seq = 1; seq <= 50; ++seq) {
    a.send_to(w.media_port, rtp_packet_build(0, false, seq, seq * 160u, 1, Bytes(160, 0x80)));
    ASSERT_TRUE(is_audio(w.next())) << seq;
    ASSERT_TRUE(w.tick());
    EXPECT_TRUE(a.recv());
  }

  sip_media_update_remote(*w.media, params_to(b, Codec::pcmu, 0));
  ASSERT_TRUE(w.tick(milliseconds(10)));
  for (std::uint16_t i = 0; i < 45; ++i) {  // 10 ms to 890 ms after the move
    stranger.send_to(w.media_port,
                     rtp_packet_build(0, false, std::uint16_t(5000 + i), 0, 0x5555, Bytes(160, 0x80)));
    ASSERT_TRUE(w.tick());
  }
  EXPECT_TRUE(w.quiet());
  EXPECT_FALSE(stranger.recv(milliseconds(50)));
  drain(b);
  // The offered stream, 900 ms after the move, while the stranger goes on.
  std::uint16_t stranger_seq = 6000;
  offered_stream_wins(w, b, [&] {
    stranger.send_to(w.media_port, rtp_packet_build(0, false, stranger_seq++, 0, 0x5555, Bytes(160, 0x80)));
  });
  EXPECT_TRUE(w.media->latched.load());
  EXPECT_FALSE(stranger.recv(milliseconds(50)));
  EXPECT_FALSE(a.recv(milliseconds(0)));
}

// A phone behind NAT whose re-offer names an address it can't be reached
// at (its own private one): its stream comes from the IP latched before
// the move, at a new port of the NAT's. It is heard from its first packet
// and takes our packets; a stranger's IP is never latched, not even while
// the phone stays silent 3 s without comfort noise.
TEST(ReceiveLoop, APhoneBehindNatIsHeardAtItsNewPortAfterAMove) {
  LoopPeer sdp, a, nat, offered("127.0.0.7"), stranger("127.0.0.9");
  MediaWorld w;
  w.start(params_to(sdp, Codec::pcmu, 0));
  ASSERT_TRUE(sdp.recv());
  ASSERT_TRUE(w.parked());
  a.send_to(w.media_port, pcmu_packet(1));
  ASSERT_TRUE(is_audio(w.next()));
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(a.recv());
  sip_media_update_remote(*w.media, params_to(offered, Codec::pcmu, 0));
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(offered.recv());
  std::uint16_t seq = 2, stranger_seq = 7000;
  for (int i = 0; i < 10; ++i) {
    nat.send_to(w.media_port, pcmu_packet(seq++));
    ASSERT_TRUE(is_audio(w.next())) << i;
    stranger.send_to(w.media_port, rtp_packet_build(0, false, stranger_seq++, 0, 0x5555, Bytes(160, 0x80)));
    ASSERT_TRUE(w.tick());
    EXPECT_TRUE(nat.recv()) << i;
  }
  drain(offered);
  for (int i = 0; i < 150; ++i) {  // the phone silent 3 s, the stranger sending
    stranger.send_to(w.media_port, rtp_packet_build(0, false, stranger_seq++, 0, 0x5555, Bytes(160, 0x80)));
    ASSERT_TRUE(w.tick());
  }
  EXPECT_TRUE(w.quiet());
  EXPECT_FALSE(stranger.recv(milliseconds(50)));
  EXPECT_FALSE(offered.recv(milliseconds(0)));
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(nat.recv());
  // The phone speaks again: heard.
  nat.send_to(w.media_port, pcmu_packet(seq++));
  EXPECT_TRUE(is_audio(w.next()));
}

// The old stream goes on after the move and the new one starts 3 s late:
// the new one is heard from its first packet and takes our packets.
TEST(ReceiveLoop, ALateOfferedStreamIsHeardOverTheOldOne) {
  LoopPeer sdp, a, b;
  MediaWorld w;
  w.start(params_to(sdp, Codec::pcmu, 0));
  ASSERT_TRUE(sdp.recv());
  ASSERT_TRUE(w.parked());
  std::uint16_t old_seq = 100;
  a.send_to(w.media_port, pcmu_packet(old_seq++));
  ASSERT_TRUE(is_audio(w.next()));
  ASSERT_TRUE(w.tick());
  sip_media_update_remote(*w.media, params_to(b, Codec::pcmu, 0));
  for (int i = 0; i < 150; ++i) {  // 3 s of the old stream, each packet heard
    a.send_to(w.media_port, pcmu_packet(old_seq++));
    ASSERT_TRUE(is_audio(w.next())) << i;
    ASSERT_TRUE(w.tick());
  }
  drain(a);
  drain(b);
  offered_stream_wins(w, b, [&] { a.send_to(w.media_port, pcmu_packet(old_seq++)); });
  EXPECT_FALSE(a.recv(milliseconds(50)));
}

// Our answer said recvonly or inactive (the far end put us on hold): the
// ticks go on, nothing is sent, and the numbers run on for the resume.
TEST(SendLoop, NothingSentWhileOurSideMayNotSend) {
  LoopPeer far;
  MediaWorld w;
  w.start(params_to(far, Codec::pcmu, 0));
  const RtpView first = parsed(far.recv());
  ASSERT_TRUE(w.parked());
  SipMediaParams held = params_to(far, Codec::pcmu, 0);
  held.send = false;
  sip_media_update_remote(*w.media, held);
  const std::uint64_t sent = w.media->sent.load();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.tick());
  EXPECT_FALSE(far.recv(milliseconds(50)));
  EXPECT_EQ(w.media->sent.load(), sent);
  sip_media_update_remote(*w.media, params_to(far, Codec::pcmu, 0));
  ASSERT_TRUE(w.tick());
  const RtpView resumed = parsed(far.recv());
  EXPECT_EQ(std::uint16_t(resumed.seq - first.seq), 6);
  EXPECT_EQ(resumed.timestamp - first.timestamp, 6u * 160u);
}

TEST(SendLoop, UnspecifiedAddressSendsNothingUntilAPacketArrives) {
  LoopPeer far;
  MediaWorld w;
  SipMediaParams p = params_to(far, Codec::pcmu, 0);
  p.remote = boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("0.0.0.0"), far.port());
  w.start(p);
  ASSERT_TRUE(w.tick());
  EXPECT_FALSE(far.recv(milliseconds(50)));
  EXPECT_EQ(w.media->sent.load(), 0u);
  far.send_to(w.media_port, pcmu_packet(1));
  ASSERT_TRUE(w.next());
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(far.recv());
}

TEST(ReceiveLoop, AudioDigitsAndDroppedPackets) {
  LoopPeer far;
  MediaWorld w;
  w.start(params_to(far, Codec::pcmu, 0));
  far.send_to(w.media_port, pcmu_packet(10));
  auto m = w.next();
  ASSERT_TRUE(m);
  const auto* a = std::get_if<engine::transport::Audio>(&*m);
  ASSERT_TRUE(a);
  EXPECT_GT(a->samples.size(), 0u);

  // Not ours: another payload type, a bad version, a datagram longer than
  // 2048 bytes.
  far.send_to(w.media_port, rtp_packet_build(8, false, 11, 0, 0x1111, Bytes(160, 0xD5)));
  Bytes bad = pcmu_packet(12);
  bad[0] = 0xC0;
  far.send_to(w.media_port, bad);
  far.send_to(w.media_port, rtp_packet_build(0, false, 13, 0, 0x1111, Bytes(3000, 0x80)));
  EXPECT_TRUE(w.quiet());
  // 2048 bytes is still taken.
  far.send_to(w.media_port, rtp_packet_build(0, false, 11, 0, 0x1111, Bytes(2036, 0x80)));
  m = w.next();
  ASSERT_TRUE(m && std::holds_alternative<engine::transport::Audio>(*m));

  // 05 0A 00 A0: "5" once for the event, its repeats and end quiet.
  const Bytes five = {0x05, 0x0A, 0x00, 0xA0};
  const Bytes five_end = {0x05, 0x8A, 0x01, 0x40};
  far.send_to(w.media_port, rtp_packet_build(101, true, 20, 8000, 0x1111, five));
  far.send_to(w.media_port, rtp_packet_build(101, false, 21, 8000, 0x1111, five));
  far.send_to(w.media_port, rtp_packet_build(101, false, 22, 8000, 0x1111, five_end));
  m = w.next();
  ASSERT_TRUE(m);
  const auto* d = std::get_if<engine::transport::Dtmf>(&*m);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->digits, "5");
  EXPECT_TRUE(w.quiet());
  far.send_to(w.media_port, rtp_packet_build(101, false, 23, 9600, 0x1111, five));
  m = w.next();
  ASSERT_TRUE(m && std::holds_alternative<engine::transport::Dtmf>(*m));
  far.send_to(w.media_port, rtp_packet_build(101, false, 24, 11200, 0x1111, Bytes{16, 0x0A, 0, 0xA0}));
  EXPECT_TRUE(w.quiet());
}

TEST(ReceiveLoop, DigitsTurnedOff) {
  LoopPeer far;
  MediaWorld w;
  SipMediaParams p = params_to(far, Codec::pcmu, 0);
  p.rfc4733 = false;
  w.start(p);
  far.send_to(w.media_port, rtp_packet_build(101, true, 20, 8000, 0x1111, Bytes{0x05, 0x0A, 0x00, 0xA0}));
  EXPECT_TRUE(w.quiet());
  // Without telephone-event negotiated, type 101 is a foreign payload type.
  p.rfc4733 = true;
  p.telephone_event = false;
  sip_media_update_remote(*w.media, p);
  far.send_to(w.media_port, rtp_packet_build(101, true, 21, 9600, 0x1111, Bytes{0x05, 0x0A, 0x00, 0xA0}));
  EXPECT_TRUE(w.quiet());
}

// The phone's IP at another port (a second stream of its, a NAT's new
// mapping) takes over once the latched source has been silent 2 s; a
// stranger's IP never does.
TEST(ReceiveLoop, LatchFollowsTheSourceAndTakesOverAfterTwoSeconds) {
  log::LogConfig debug_log;
  debug_log.default_level = log::Level::debug;
  debug_log.to_stdout = false;
  log::init(debug_log);
  log::Capture logs;
  LoopPeer sdp, first, second, stranger("127.0.0.9");
  // Another stream than the first's (its own SSRC, numbers and timestamps).
  const auto second_packet = [](std::uint16_t seq) {
    return rtp_packet_build(0, false, seq, std::uint32_t(seq) * 160 + 80000, 0x2222, Bytes(160, 0x80));
  };
  MediaWorld w;
  w.start(params_to(sdp, Codec::pcmu, 0));  // 127.0.0.1: a private address
  ASSERT_TRUE(sdp.recv());
  ASSERT_TRUE(w.parked());

  // The first packet comes from another port than the offer said: the
  // destination moves to it.
  first.send_to(w.media_port, pcmu_packet(1));
  ASSERT_TRUE(w.next());
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(first.recv());
  EXPECT_FALSE(sdp.recv(milliseconds(50)));
  EXPECT_TRUE(w.media->latched.load());

  // A second source while the first still sends: dropped.
  second.send_to(w.media_port, second_packet(500));
  EXPECT_TRUE(w.quiet());
  // 1.9 s of silence from the first: still dropped.
  ASSERT_TRUE(w.tick(milliseconds(1900)));
  while (first.recv(milliseconds(20))) {
  }
  second.send_to(w.media_port, second_packet(501));
  EXPECT_TRUE(w.quiet());
  // 2 s: a stranger is still dropped; the second takes over and the
  // packets follow it.
  ASSERT_TRUE(w.tick(milliseconds(100)));
  while (first.recv(milliseconds(20))) {
  }
  stranger.send_to(w.media_port, rtp_packet_build(0, false, 9000, 0, 0x5555, Bytes(160, 0x80)));
  EXPECT_TRUE(w.quiet());
  second.send_to(w.media_port, second_packet(502));
  ASSERT_TRUE(w.next());
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(second.recv());
  EXPECT_FALSE(first.recv(milliseconds(50)));
  EXPECT_FALSE(stranger.recv(milliseconds(0)));

  int moves = 0;
  for (const auto& r : logs.records())
    if (r.text.find("sip: RTP simetric, destinația devine 127.0.0.1:") == 0) ++moves;
  EXPECT_EQ(moves, 2);
}

// Comfort noise (RFC 3389, payload type 13) from the latched source posts
// nothing (the session counts the time without audio as silence) and keeps
// the source latched: another source waits as it does while audio comes.
TEST(ReceiveLoop, ComfortNoiseIsSilenceThatKeepsItsSource) {
  LoopPeer far, second;
  MediaWorld w;
  w.start(params_to(far, Codec::pcmu, 0));
  ASSERT_TRUE(w.parked());
  far.send_to(w.media_port, pcmu_packet(1));
  ASSERT_TRUE(is_audio(w.next()));
  const Bytes level{0x40};
  for (int i = 0; i < 4; ++i) {  // 2 s of comfort noise, one packet every 500 ms
    far.send_to(w.media_port, rtp_packet_build(13, false, std::uint16_t(2 + i), 0, 0x1111, level));
    // The caller is silent, says each: no samples come with it.
    auto m = w.next();
    ASSERT_TRUE(m && std::holds_alternative<engine::transport::Audio>(*m));
    EXPECT_TRUE(std::get<engine::transport::Audio>(*m).silent);
    EXPECT_TRUE(std::get<engine::transport::Audio>(*m).samples.empty());
    ASSERT_TRUE(w.tick(milliseconds(500)));
  }
  second.send_to(w.media_port, rtp_packet_build(0, false, 10, 1600, 0x2222, Bytes(160, 0x80)));
  EXPECT_TRUE(w.quiet());
  drain(far);
  ASSERT_TRUE(w.tick());
  EXPECT_TRUE(far.recv());
  EXPECT_FALSE(second.recv(milliseconds(50)));
}

TEST(ReceiveLoop, PacketsBackInOrder) {
  LoopPeer far;
  MediaWorld w;
  w.start(params_to(far, Codec::pcmu, 0));
  // Payload fills tell the packets apart after decoding: 0xFF decodes to 0.
  far.send_to(w.media_port, pcmu_packet(100, 0xFF));
  ASSERT_TRUE(w.next());
  far.send_to(w.media_port, pcmu_packet(102, 0x80));
  EXPECT_TRUE(w.quiet());
  far.send_to(w.media_port, pcmu_packet(101, 0x00));
  auto a = w.next();
  auto b = w.next();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::holds_alternative<engine::transport::Audio>(*a));
  EXPECT_TRUE(std::holds_alternative<engine::transport::Audio>(*b));
  far.send_to(w.media_port, pcmu_packet(99));  // late
  EXPECT_TRUE(w.quiet());
}

}  // namespace
}  // namespace corvane::sip
