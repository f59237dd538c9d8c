// The receive path packet by packet, at arrival times the test chooses:
// what the caller's timestamps say of the time before each audio message,
// and what the network did to the stream, counted and logged at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <variant>

#include <boost/asio/io_context.hpp>

#include "base/log.hpp"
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

// Comfort noise says the caller is silent where it stands in the stream:
// its notice comes after the voice before it, however the network ordered
// them; it lets go of a talkspurt's end that waits behind a loss, and so
// does a short while with nothing newer, so that end is posted with its
// own talkspurt, never with the next one. (v: voice, s: the silent notice,
// P: voice after the phone's pause, the next talkspurt.)
TEST(ReceivePath, ComfortNoiseTakesItsPlaceInTheStream) {
  struct Event {
    int pt;  // -1: a tick of the send task
    std::uint16_t seq;
    std::uint32_t ts;
    int at_ms;
  };
  const std::uint32_t next_spurt = 8000 * 3;
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> want;  // what is posted after each event
  };
  const Case cases[] = {
      {"comfort noise ahead of the voice before it",
       {{0, 10, 1600, 0}, {0, 11, 1760, 20}, {13, 13, 2080, 60}, {0, 12, 1920, 70}, {0, 14, next_spurt, 3000}},
       {"v", "vv", "vv", "vvvs", "vvvsP"}},
      {"the talkspurt's last voice behind a loss, then comfort noise",
       {{0, 10, 1600, 0}, {0, 12, 1920, 40}, {13, 13, 2080, 60}, {0, 14, next_spurt, 3000}, {0, 15, next_spurt + 160, 3020}},
       {"v", "v", "vvs", "vvsP", "vvsPv"}},
      {"the talkspurt's last voice behind a loss, nothing after it",
       {{0, 10, 1600, 0}, {0, 12, 1920, 40}, {-1, 0, 0, 120}, {-1, 0, 0, 140}, {0, 13, next_spurt, 3000}},
       {"v", "v", "v", "vv", "vvP"}},
      {"comfort noise behind a loss right before it waits a while for it",
       {{0, 10, 1600, 0}, {0, 11, 1760, 20}, {13, 13, 2080, 60}, {-1, 0, 0, 140}, {-1, 0, 0, 160}},
       {"v", "vv", "vv", "vv", "vvs"}},
      {"comfort noise before any voice",
       {{13, 5, 800, 0}, {0, 6, 960, 20}},
       {"s", "sv"}},
  };
  for (const Case& c : cases) {
    PathWorld w;
    std::string posted;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      if (e.pt < 0) {
        w.path.on_tick(*w.media, w.t0 + milliseconds(e.at_ms));
      } else {
        w.packet(std::uint8_t(e.pt), e.seq, e.ts, milliseconds(e.at_ms));
      }
      for (const auto& a : w.audio()) posted += a.silent ? 's' : a.paused_ms > 0 ? 'P' : 'v';
      EXPECT_EQ(posted, c.want[i]) << c.what << ", after event " << i;
    }
  }
}

// A scripted stream of 400 packets with 5 % of them never sent, a burst of
// three lost among them, some swapped, one sent again, one that comes
// after the reorder buffer gave it up, and two runs the network held back
// and then delivered at once (300 ms, inside the session's grace, and
// 1 s): the counts are what was sent, the jitter is RFC 3550's estimate of
// the arrival times, the stops are the held time, and the call's end
// writes them in one log line, once.
TEST(ReceivePath, TheNetworksDoingsAreCounted) {
  PathWorld w;
  std::mt19937 rng(7);
  std::set<int> lost;
  while (lost.size() < 17) lost.insert(int(std::uniform_int_distribution<int>(5, 390)(rng)));
  // A burst of three: the largest gap.
  for (int s : {200, 201, 202}) lost.insert(s);
  for (int s : {199, 203}) lost.erase(s);
  ASSERT_EQ(lost.size(), 20u);  // 5 % of 400
  std::vector<int> order;
  for (int s = 0; s < 400; ++s)
    if (!lost.count(s)) order.push_back(s);
  // Swapped pairs (in time to be heard), a repeat, and one five places late
  // (the buffer gives a missing packet up once more than three wait).
  int reordered = 0;
  for (std::size_t i = 20; i + 1 < order.size(); i += 37) {
    std::swap(order[i], order[i + 1]);
    ++reordered;
  }
  const int repeated = order[100];
  order.insert(order.begin() + 110, repeated);
  const std::size_t late_from = 300;
  const int late = order[late_from];
  order.erase(order.begin() + std::ptrdiff_t(late_from));
  order.insert(order.begin() + std::ptrdiff_t(late_from + 5), late);
  // Arrival: on time, each packet off by a few ms; a held run comes when
  // the packet after it is due.
  // (Numbers from 65400 on: they wrap.)
  struct Hold {
    int from, to;
  };
  const Hold holds[] = {{100, 115}, {250, 300}};
  std::vector<double> arrival_ms;
  int last_at = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int jitter = int(std::uniform_int_distribution<int>(0, 12)(rng));
    int due = order[i] * 20 + 60 + jitter;
    for (const Hold& h : holds)
      if (order[i] >= h.from && order[i] < h.to) due = std::max(due, h.to * 20 + 60);
    const int at = std::max(last_at, due);
    last_at = at;
    arrival_ms.push_back(at);
    w.packet(0, std::uint16_t(65400 + order[i]), std::uint32_t(order[i] * 160), milliseconds(at));
  }
  // RFC 3550 A.8 over the packets as they came (the repeat left out), and
  // the time each came later than the one before it beyond what their
  // timestamps say passed between them.
  double j = 0;
  std::optional<double> transit;
  std::set<int> seen;
  std::optional<std::size_t> before;
  double longest_stop = 0;
  int stops_over_grace = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!seen.insert(order[i]).second) continue;
    const double t = arrival_ms[i] * 8 - order[i] * 160;
    if (transit) j += (std::abs(t - *transit) - j) / 16;
    transit = t;
    if (before && order[i] >= order[*before]) {
      const double stop = arrival_ms[i] - arrival_ms[*before] - (order[i] - order[*before]) * 20;
      longest_stop = std::max(longest_stop, stop);
      stops_over_grace += stop > 400;
    }
    before = i;
  }
  // The second hold is the longest stop: 1 s less the jitter of the packet
  // before it; the first stays inside the grace.
  EXPECT_GE(longest_stop, 988);
  EXPECT_LE(longest_stop, 1000);
  EXPECT_EQ(stops_over_grace, 1);
  const RtpReceiveStats st = sip_media_stats(*w.media);
  EXPECT_EQ(st.received, 380u);
  EXPECT_EQ(st.lost, 20u);
  EXPECT_EQ(st.largest_gap, 3u);
  EXPECT_EQ(st.duplicated, 1u);
  EXPECT_EQ(st.late, 1u);
  EXPECT_EQ(st.reordered, std::uint64_t(reordered));
  EXPECT_NEAR(st.jitter, j, 0.01);
  EXPECT_EQ(st.gaps.longest_ms(), std::uint64_t(longest_stop));
  EXPECT_EQ(st.gaps.stops(), 1u);
  // Every packet that came and was not late or a repeat was heard.
  EXPECT_EQ(w.audio().size(), 379u);

  log::Capture cap;
  sip_media_stats_log(*w.media, "Birou");
  sip_media_stats_log(*w.media, "Birou");
  const std::string line = "sip[Birou]: RTP de la apelant: 380 pachete primite, 20 pierdute, 1 întârziate, 1 "
                           "duplicate, " + std::to_string(reordered) + " în altă ordine, cel mai lung gol 3 "
                           "pachete, jitter " + std::to_string(std::uint64_t(j / 8 + 0.5)) +
                           " ms, cel mai lung timp fără audio " + std::to_string(std::int64_t(longest_stop)) +
                           " ms, 1 opriri mai lungi de 400 ms";
  std::vector<std::string> logged;
  for (const auto& r : cap.records())
    if (r.text.find("RTP de la apelant") != std::string::npos && r.level == log::Level::info) logged.push_back(r.text);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], line);
}

// A media move starts a new stream: what was still missing of the old one
// is lost, the counts go on, and the new stream's numbers are its own.
TEST(ReceivePath, AMoveClosesTheOldStreamsCount) {
  PathWorld w;
  for (int s : {1, 2, 4}) w.packet(0, std::uint16_t(s), std::uint32_t(s * 160), milliseconds(s * 20));
  SipMediaParams moved;
  {
    std::lock_guard lock(w.media->params_mu);
    moved = w.media->params;
  }
  moved.remote = udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 41000);
  sip_media_update_remote(*w.media, moved);
  for (int s : {900, 901}) w.packet(0, std::uint16_t(s), std::uint32_t(s * 160), milliseconds(200 + s));
  const RtpReceiveStats st = sip_media_stats(*w.media);
  EXPECT_EQ(st.received, 5u);
  EXPECT_EQ(st.lost, 1u);
  // (4 was waiting for 3 when the media moved.)
  const auto got = w.audio();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[2].stream_start);
}

}  // namespace
}  // namespace corvane::sip
