// The media object against tests/peers/rtp_peer.py: sip-tester's captures
// sent over loopback, in order and out of it, from one and from two
// source ports, and the packets that come back to the peer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/wait_until.hpp"
#include "media_world.hpp"
#include "sip_core/peer_process.hpp"
#include "telephony/sip/media_path.hpp"

namespace corvane::sip {
namespace {

using media_testing::LoopPeer;
using media_testing::MediaWorld;

const std::string kCaptures = "/usr/share/sip-tester";

struct Heard {
  std::vector<std::int16_t> audio;
  std::size_t audio_messages = 0;
  std::string digits;
};

struct PeerRun {
  std::string output;  // what the peer printed
  std::string record;  // the packets it got back, one JSON line each
  Heard heard;
};

// The packets the media object has taken into the caller's stream.
std::uint64_t taken(MediaWorld& w) {
  std::lock_guard lock(w.media->stats_mu);
  return w.media->stats.received;
}

// Runs the peer against the media object until it ends, moving the manual
// clock meanwhile so that the media object sends back. The peer sends a
// packet a millisecond, far faster than its 20 ms each; the clock follows
// its stream, never more than three packets' time past the last packet
// taken: a peer held up by a busy machine stops the clock with it, as a
// phone's packets and the wall clock keep pace, so the reorder buffer never
// gives up on a packet still coming (100 ms with nothing newer) and another
// source port never follows a silence (2 s) the stream did not have.
PeerRun run_peer(MediaWorld& w, std::vector<std::string> args) {
  corvane::testing::TempFolder dir("rtp_peer");
  const std::string out = (dir.path / "peer.out").string();
  const std::string record = (dir.path / "peer.jsonl").string();
  std::vector<std::string> argv = {"/usr/bin/python3", peers::peers_dir() + "/rtp_peer.py", "--remote",
                                   "127.0.0.1:" + std::to_string(w.media_port), "--record", record,
                                   "--interval-ms", "1"};
  argv.insert(argv.end(), args.begin(), args.end());
  constexpr auto kTick = std::chrono::milliseconds(20);
  // One tick short of the hold, and one more for a packet taken just after
  // this loop last looked.
  constexpr auto kLead = kRtpReorderHold - 2 * kTick;
  PeerRun run;
  {
    peers::Process peer(argv, out);
    std::uint64_t last_taken = 0;
    runtime::TimePoint taken_at = w.clock.now();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (peer.running() && std::chrono::steady_clock::now() < end) {
      if (const std::uint64_t now_taken = taken(w); now_taken != last_taken) {
        last_taken = now_taken;
        taken_at = w.clock.now();
      }
      if (w.clock.now() + kTick - taken_at <= kLead && w.parked()) w.clock.advance(kTick);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(peer.wait(std::chrono::seconds(5)), 0) << peers::read_file(out);
  }
  run.output = peers::read_file(out);
  run.record = peers::read_file(record);
  // Every datagram the peer sent has been handled, so what it brought is in
  // the mailbox.
  std::uint64_t sent = 0;
  if (const auto at = run.output.find("SENT "); at != std::string::npos) sent = std::stoull(run.output.substr(at + 5));
  EXPECT_TRUE(corvane::testing::wait_until([&] { return w.media->datagrams_read.load(std::memory_order_acquire) >= sent; }))
      << w.media->datagrams_read.load() << " of " << sent;
  while (auto m = w.next(std::chrono::milliseconds(0))) {
    if (auto* a = std::get_if<engine::transport::Audio>(&*m)) {
      run.heard.audio.insert(run.heard.audio.end(), a->samples.begin(), a->samples.end());
      ++run.heard.audio_messages;
    } else if (auto* d = std::get_if<engine::transport::Dtmf>(&*m)) {
      run.heard.digits += d->digits;
    }
  }
  return run;
}

SipMediaParams pcma_params(const LoopPeer& offered) {
  SipMediaParams p;
  p.remote = offered.endpoint();
  p.codec = Codec::pcma;
  p.audio_pt = 8;
  return p;
}

TEST(RtpPeer, G711aCaptureGivesItsAudioAt16k) {
  // 236 packets of 30 ms (240 A-law bytes): 7.08 s at 16 kHz.
  LoopPeer offered;
  MediaWorld w;
  w.start(pcma_params(offered));
  PeerRun run = run_peer(w, {"--pcap", kCaptures + "/g711a.pcap"});
  EXPECT_NE(run.output.find("SENT 236"), std::string::npos) << run.output;
  EXPECT_EQ(run.heard.audio_messages, 236u);
  EXPECT_EQ(run.heard.audio.size(), 113280u);

  // What came back went to the peer's port (latched), as PCMA in sequence.
  std::istringstream lines(run.record);
  std::string line;
  std::size_t back = 0;
  while (std::getline(lines, line)) {
    ++back;
    EXPECT_NE(line.find("\"pt\": 8,"), std::string::npos) << line;
    EXPECT_NE(line.find("\"len\": 160,"), std::string::npos) << line;
  }
  EXPECT_GT(back, 0u);
  EXPECT_TRUE(w.media->latched.load());
}

TEST(RtpPeer, ReorderedCaptureDecodesAsTheOriginal) {
  LoopPeer offered;
  Heard straight, swapped;
  {
    MediaWorld w;
    w.start(pcma_params(offered));
    straight = run_peer(w, {"--pcap", kCaptures + "/g711a.pcap"}).heard;
  }
  {
    MediaWorld w;
    w.start(pcma_params(offered));
    // The first packet stays first: a stream starts at its first packet,
    // and one numbered before it would be late.
    std::string order = "0";
    for (int i = 1; i + 1 < 236; i += 2) order += "," + std::to_string(i + 1) + "," + std::to_string(i);
    order += ",235";
    swapped = run_peer(w, {"--pcap", kCaptures + "/g711a.pcap", "--order", order}).heard;
  }
  ASSERT_EQ(swapped.audio.size(), straight.audio.size());
  EXPECT_TRUE(swapped.audio == straight.audio);
}

// Another stream from a second port of the phone's IP right after the
// first stops is not taken; the first's own stream going on from there
// (a NAT's new mapping: same SSRC, numbers and timestamps following on)
// is, from its first packet.
TEST(RtpPeer, SecondSourcePortIsNotTakenWhileTheFirstSpeaks) {
  LoopPeer offered;
  MediaWorld w;
  w.start(pcma_params(offered));
  PeerRun run = run_peer(w, {"--pcap", kCaptures + "/g711a.pcap", "--ports", "2", "--switch-at", "100",
                             "--second-ssrc", "12345"});
  EXPECT_EQ(run.heard.audio_messages, 100u);
}

TEST(RtpPeer, TheStreamGoingOnFromASecondPortIsTakenAtOnce) {
  LoopPeer offered;
  MediaWorld w;
  w.start(pcma_params(offered));
  PeerRun run = run_peer(w, {"--pcap", kCaptures + "/g711a.pcap", "--ports", "2", "--switch-at", "100"});
  EXPECT_EQ(run.heard.audio_messages, 236u);
}

TEST(RtpPeer, Rfc4733CapturePostsItsDigitOnce) {
  LoopPeer offered;
  MediaWorld w;
  SipMediaParams p = pcma_params(offered);
  p.codec = Codec::pcmu;
  p.audio_pt = 0;
  p.telephone_event = true;
  p.telephone_event_pt = 101;
  p.rfc4733 = true;
  w.start(p);
  PeerRun run = run_peer(w, {"--pcap", kCaptures + "/dtmf_2833_5.pcap"});
  EXPECT_NE(run.output.find("SENT 10"), std::string::npos) << run.output;
  EXPECT_EQ(run.heard.digits, "5");
}

}  // namespace
}  // namespace corvane::sip
