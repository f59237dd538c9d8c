// The receive path packet by packet, at arrival times the test chooses:
// what the caller's timestamps say of the time before each audio message.
#include <gtest/gtest.h>

#include <variant>

#include <boost/asio/io_context.hpp>

#include "engine/session/session.hpp"
#include "runtime/channel.hpp"
#include "telephony/sip/media.hpp"
#include "telephony/sip/media_path.hpp"
#include "telephony/sip/rtp.hpp"

namespace corvane::sip {
namespace {

using std::chrono::milliseconds;

struct PathWorld {
  boost::asio::io_context io;
  runtime::ManualClock clock;
  runtime::Receiver<engine::MailboxItem> mailbox;
  std::shared_ptr<SipMedia> media;
  RtpReceivePath path;
  const udp::endpoint phone{boost::asio::ip::make_address("127.0.0.1"), 40000};
  const runtime::TimePoint t0 = runtime::TimePoint{} + std::chrono::hours(1);

  PathWorld() {
    auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
    mailbox = std::move(rx);
    SipMediaParams p;
    p.remote = phone;
    p.codec = Codec::pcmu;
    p.audio_pt = 0;
    p.telephone_event = true;
    p.telephone_event_pt = 101;
    p.rfc4733 = true;
    media = sip_media_new(io, clock, udp::socket(io), p, std::make_shared<engine::SessionInbox>(std::move(tx)));
  }
  void packet(std::uint8_t pt, std::uint16_t seq, std::uint32_t ts, milliseconds at, std::uint8_t fill = 0x55) {
    const std::vector<std::uint8_t> payload(pt == 0 ? 160 : 4, fill);
    const auto bytes = rtp_packet_build(pt, false, seq, ts, 0x5151, payload);
    path.on_datagram(*media, bytes, phone, t0 + at);
  }
  // The audio messages posted so far.
  std::vector<engine::transport::Audio> audio() {
    std::vector<engine::transport::Audio> out;
    for (auto item = mailbox.try_recv(); item.has_item(); item = mailbox.try_recv()) {
      auto* m = std::get_if<engine::TransportMessage>(&*item.item);
      if (auto* a = m ? std::get_if<engine::transport::Audio>(m) : nullptr) out.push_back(std::move(*a));
    }
    return out;
  }
};

// The time before each audio message, by the caller's timestamps: the
// stream's first packet starts it; packets held back and then delivered at
// once follow on (a network stall is no pause); a timestamp leap with
// unbroken numbers is the phone's own pause (silence suppression); a
// number missing is audio lost; comfort noise says the caller is silent.
TEST(ReceivePath, TheTimestampsTellAPauseFromAStall) {
  PathWorld w;
  struct Sent {
    std::uint8_t pt;
    std::uint16_t seq;
    std::uint32_t ts;
    int at_ms;
  };
  const std::uint32_t t15 = 2400 + 8000;
  const std::uint32_t t17 = t15 + 320 + 3840;
  const std::vector<Sent> sent = {
      {0, 10, 1600, 0},              // the first
      {0, 11, 1760, 20},             // in order
      {0, 12, 1920, 840},            // held 800 ms...
      {0, 13, 2080, 840},            // ...and delivered at once
      {0, 14, 2240, 840},
      {0, 15, t15, 1880},            // the phone sent nothing for 1 s
      {13, 16, t15 + 160, 1900},     // comfort noise, then 480 ms more of nothing
      {0, 17, t17, 2400},
      {0, 19, t17 + 320, 2440},      // 18 lost: released once three more wait
      {0, 20, t17 + 480, 2460},
      {0, 21, t17 + 640, 2480},
      {0, 22, t17 + 800, 2500},
  };
  for (const Sent& s : sent) w.packet(s.pt, s.seq, s.ts, milliseconds(s.at_ms));
  struct Want {
    bool start;
    std::uint32_t paused, missing;
    bool silent;
  };
  const std::vector<Want> want = {{true, 0, 0, false},   {false, 0, 0, false},    {false, 0, 0, false},
                                  {false, 0, 0, false},  {false, 0, 0, false},    {false, 1000, 0, false},
                                  {false, 0, 0, true},   {false, 480, 20, false}, {false, 0, 20, false},
                                  {false, 0, 0, false},  {false, 0, 0, false},    {false, 0, 0, false}};
  const auto got = w.audio();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].stream_start, want[i].start) << i;
    EXPECT_EQ(got[i].paused_ms, want[i].paused) << i;
    EXPECT_EQ(got[i].missing_ms, want[i].missing) << i;
    EXPECT_EQ(got[i].silent, want[i].silent) << i;
    EXPECT_EQ(got[i].samples.size(), want[i].silent ? 0u : 320u) << i;
  }
  // Timestamps that go back tell nothing: the time before is not known.
  w.packet(0, 23, 100, milliseconds(2520));
  const auto back = w.audio();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(back[0].stream_start);
}

}  // namespace
}  // namespace corvane::sip
