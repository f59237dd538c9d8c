// A caller whose phone stops sending once it has said its sentence (silence
// suppression, a PBX between dialplan steps) or sends only comfort noise
// (RFC 3389): the time without audio is silence on the session's clock, so
// the turn ends within the usual end-of-turn delay, the caller's words are
// transcribed, the agent's answer reaches the caller's RTP socket, and the
// silence rules that follow run on the same clock.
#include "call_world.hpp"

#include <array>
#include <iterator>

#include "audio/resampler.hpp"
#include "audio/wav_file.hpp"
#include "telephony/sip/g711.hpp"
#include "telephony/sip/rtp.hpp"

namespace corvane::sip::calls_test {
namespace {

// 20 ms PCMU payloads of a 16 kHz fixture line.
std::vector<std::vector<std::uint8_t>> pcmu_frames(const std::string& name) {
  std::ifstream f(std::filesystem::path(CORVANE_AUDIO_FIXTURES) / (name + ".wav"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto wav = engine::audio::wav_read_pcm16(bytes);
  EXPECT_TRUE(wav) << name;
  if (!wav) return {};
  auto to_8k = engine::audio::resampler_new(16000, 8000);
  std::vector<std::int16_t> narrow = engine::audio::resampler_process(to_8k, wav->samples);
  narrow.resize((narrow.size() + 159) / 160 * 160, 0);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t at = 0; at < narrow.size(); at += 160) {
    std::vector<std::uint8_t> payload(160);
    g711_encode(std::span<const std::int16_t>(narrow).subspan(at, 160), G711Law::ulaw, payload);
    out.push_back(std::move(payload));
  }
  return out;
}

// µ-law bytes that are not silence (0xFF and 0x7F decode to 0).
bool sounds(std::span<const std::uint8_t> payload) {
  std::size_t loud = 0;
  for (std::uint8_t b : payload) loud += (b & 0x7F) < 0x70;
  return loud > payload.size() / 4;
}

enum class AfterSentence { nothing, comfort_noise };

class CallerPause : public ::testing::TestWithParam<AfterSentence> {
 protected:
  // The turns the interface was shown, for a failure's message.
  std::string turns() {
    std::lock_guard lock(w.mu);
    std::string out;
    for (const auto& [name, payload] : w.events) {
      if (name == "call:turn") out += payload + "\n";
    }
    return out;
  }
  CallWorld w;
};

TEST_P(CallerPause, TheTurnEndsOnTheClockAndTheAgentAnswers) {
  // The answer alone reaches the caller: no filler covers the wait.
  {
    auto agent = db::db_agent_get_locked(*w.state->db, "a1").value();
    agent.input.advanced.conversation.fillers_for_replies = false;
    agent.input.advanced.conversation.fillers_for_tools = false;
    ASSERT_TRUE(db::db_agent_update_locked(*w.state->db, "a1", agent.input).ok());
  }
  w.start([](SipConfig& c) { c.codecs = {Codec::pcmu}; });
  w.number("*");
  const std::string scenario =
      sipp_scenario(sipp_invite(sipp_pcmu()) + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" +
                    "<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack() +
                    "<recv request=\"BYE\" timeout=\"50000\"/>\n" + sipp_ok_200());
  SippCall c(scenario, w.port(), "+40212345678");
  auto call = w.confirmed_call();
  ASSERT_TRUE(call);
  ASSERT_TRUE(CallWorld::eventually([&] { return w.event_count("call:state", "listening") > 0; }));

  // The caller's phone: its packets latch our stream to it (symmetric RTP).
  asio::io_context io;
  udp::socket phone(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  phone.non_blocking(true);
  const udp::endpoint ours(asio::ip::make_address("127.0.0.1"), call->media->socket.local_endpoint().port());
  std::uint16_t seq = 1;
  std::uint32_t timestamp = 0;
  auto send = [&](std::uint8_t pt, std::span<const std::uint8_t> payload) {
    const auto packet = rtp_packet_build(pt, false, seq++, timestamp, 0x3131, payload);
    timestamp += 160;
    phone.send_to(asio::buffer(packet), ours);
  };
  // One 20 ms step of the clock, waiting for that tick's packet of ours
  // (counted when it carried sound).
  std::size_t answer_packets = 0;
  auto step = [&] {
    w.clock.advance(20ms);
    bool loud = false;
    std::array<std::uint8_t, 2048> buf{};
    CallWorld::eventually(
        [&] {
          boost::system::error_code ec;
          udp::endpoint from;
          const std::size_t n = phone.receive_from(asio::buffer(buf), from, 0, ec);
          if (ec) return false;
          if (auto p = rtp_parse(std::span<const std::uint8_t>(buf.data(), n)); p && sounds(p->payload)) loud = true;
          return true;
        },
        2s);
    if (loud) ++answer_packets;
    std::this_thread::sleep_for(1ms);
  };

  const std::vector<std::uint8_t> silence(160, 0xFF);
  for (int i = 0; i < 25; ++i) {
    send(0, silence);
    step();
  }
  for (const auto& frame : pcmu_frames("caller_question_ro")) {
    send(0, frame);
    step();
  }
  EXPECT_EQ(w.event_count("call:state", "thinking"), 0u) << "the turn ended while the caller spoke";
  const runtime::TimePoint last = w.clock.now();
  const std::uint8_t level[] = {0x40};  // -64 dBov
  std::optional<runtime::Duration> turn_end;
  while (w.clock.now() - last < 6s && answer_packets < 25) {
    if (GetParam() == AfterSentence::comfort_noise && (w.clock.now() - last) % 100ms == 0ms) send(13, level);
    step();
    if (!turn_end && w.event_count("call:state", "thinking") > 0) turn_end = w.clock.now() - last;
  }
  ASSERT_TRUE(turn_end) << "no end of turn in 6 s without the caller's audio";
  EXPECT_GE(*turn_end, 400ms);
  EXPECT_LE(*turn_end, 900ms);
  // The caller's words, then the agent's answer, heard on the phone.
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "programare") > 0; }));
  for (int i = 0; i < 1500 && answer_packets < 25; ++i) step();
  EXPECT_GE(answer_packets, 25u) << "the agent's answer did not reach the caller";
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "ora zece") > 0; })) << turns();

  // Still nothing from the phone: the agent's answer closed the talk, and
  // the silence rule that ends such a call runs on the same clock (9 s).
  const runtime::TimePoint answered = w.clock.now();
  for (int i = 0; i < 750 && !call->bye_sent.load(); ++i) step();
  EXPECT_TRUE(call->bye_sent.load());
  EXPECT_GE(w.clock.now() - answered, 8s);
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:ended", "closing_silence") == 1; }));
  run_ok(c);
}

INSTANTIATE_TEST_SUITE_P(AfterTheSentence, CallerPause,
                         ::testing::Values(AfterSentence::nothing, AfterSentence::comfort_noise),
                         [](const auto& info) {
                           return info.param == AfterSentence::nothing ? std::string("NoPackets")
                                                                       : std::string("ComfortNoise");
                         });

}  // namespace
}  // namespace corvane::sip::calls_test
