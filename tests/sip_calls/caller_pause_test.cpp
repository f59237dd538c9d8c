// A caller whose phone stops sending once it has said its sentence (silence
// suppression, a PBX between dialplan steps) or sends only comfort noise
// (RFC 3389): the time without audio is silence on the session's clock, so
// the turn ends within the usual end-of-turn delay (after a grace for the
// network when nothing says the caller is silent), the caller's words are
// transcribed, the agent's answer reaches the caller's RTP socket, and the
// silence rules that follow run on the same clock. And a network that holds
// the caller's packets back in the middle of a sentence: no pause at all.
#include "call_world.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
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

// The audio of each speech-to-text request the fake served, in ms (the
// engine sends one WAV per caller turn).
std::vector<std::uint64_t> stt_audio_ms(CallWorld& w) {
  std::vector<std::uint64_t> out;
  for (const auto& server : w.fakes.servers) {
    for (const auto& r : server->requests()) {
      if (r.value("path", "") != "/v1/listen" || !r.contains("body_hex")) continue;
      const std::string hex = r["body_hex"].get<std::string>();
      std::vector<std::uint8_t> wav(hex.size() / 2);
      for (std::size_t i = 0; i < wav.size(); ++i) wav[i] = std::uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
      if (wav.size() < 44) continue;
      const std::uint32_t rate = wav[24] | wav[25] << 8 | wav[26] << 16 | std::uint32_t(wav[27]) << 24;
      out.push_back(rate ? std::uint64_t(wav.size() - 44) / 2 * 1000 / rate : 0);
    }
  }
  return out;
}

// The turns the interface was shown, for a failure's message.
std::string turns_shown(CallWorld& w) {
  std::lock_guard lock(w.mu);
  std::string out;
  for (const auto& [name, payload] : w.events) {
    if (name == "call:turn") out += payload + "\n";
  }
  return out;
}

// The turns the interface was shown: role and text, in order.
std::vector<std::pair<std::string, std::string>> turns_seen(CallWorld& w) {
  std::lock_guard lock(w.mu);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, payload] : w.events) {
    if (name != "call:turn") continue;
    const njson turn = njson::parse(payload, nullptr, false).value("turn", njson::object());
    out.emplace_back(turn.value("role", ""), turn.value("text", ""));
  }
  return out;
}

// A host that is not the phone sending RTP at our media port (from another
// IP of the loopback range), counting the packets of ours that reach it.
class Stranger {
 public:
  explicit Stranger(std::uint16_t ours)
      : socket_(io_, udp::endpoint(asio::ip::make_address("127.0.0.9"), 0)),
        ours_(asio::ip::make_address("127.0.0.1"), ours) {
    socket_.non_blocking(true);
  }
  void send(std::span<const std::uint8_t> payload) {
    const auto packet = rtp_packet_build(0, false, seq_++, timestamp_, 0x5757, payload);
    timestamp_ += 160;
    socket_.send_to(asio::buffer(packet), ours_);
  }
  udp::endpoint endpoint() const { return socket_.local_endpoint(); }
  // Takes what came; true when something did.
  bool take() {
    std::array<std::uint8_t, 2048> buf{};
    boost::system::error_code ec;
    udp::endpoint from;
    socket_.receive_from(asio::buffer(buf), from, 0, ec);
    if (ec) return false;
    ++received;
    return true;
  }
  std::size_t received = 0;

 private:
  asio::io_context io_;
  udp::socket socket_;
  udp::endpoint ours_;
  std::uint16_t seq_ = 40000;
  std::uint32_t timestamp_ = 900000;
};

// Where the phone's packets come from: the address its offer names, an
// address no one names (an SBC's or a media server's other interface), or
// the IP its signalling comes from (sipp's, at a port of its own).
enum class Source { offered, unnamed, signalling };

// Our packets that reached one address, and when the first and the last
// came (on the call's clock).
struct Tally {
  std::size_t packets = 0;
  std::optional<runtime::TimePoint> first, last;
  void note(runtime::TimePoint now) {
    ++packets;
    if (!first) first = now;
    last = now;
  }
};

// The caller's phone on a call from sipp: its packets latch our stream to
// it (symmetric RTP); the test moves the clock 20 ms at a time and waits
// for that tick's packet of ours. By default the offer names sipp's own
// media address and the phone sends from another port of its IP; with a
// `Media` the offer names 127.0.0.5, the phone sends from `source`
// (127.0.0.6 when no one names it), and, when `moves`, a re-INVITE a
// moment after the answer moves the media to 127.0.0.7 (the phone's
// packets then from 127.0.0.8 when no one names it).
class PhoneCall {
 public:
  struct Media {
    Source source;
    bool moves = false;
  };
  explicit PhoneCall(CallWorld& w, std::optional<Media> media = std::nullopt) : w_(w), media_(media) {
    // The answer alone reaches the caller: no filler covers the wait.
    auto agent = db::db_agent_get_locked(*w.state->db, "a1").value();
    agent.input.advanced.conversation.fillers_for_replies = false;
    agent.input.advanced.conversation.fillers_for_tools = false;
    EXPECT_TRUE(db::db_agent_update_locked(*w.state->db, "a1", agent.input).ok());
    w.start([](SipConfig& c) { c.codecs = {Codec::pcmu}; });
    w.number("*");
    std::string offer = sipp_pcmu(), after_move;
    if (media) {
      offered_.emplace_back(bound("127.0.0.5"));
      offer = sdp_naming(*offered_.back());
      if (media->moves) {
        offered_.emplace_back(bound("127.0.0.7"));
        after_move = "<pause milliseconds=\"1500\"/>\n" +
                     sipp_in_dialog("INVITE", 2, "Content-Type: application/sdp\n", sdp_naming(*offered_.back())) +
                     "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"200\"/>\n" + sipp_ack(2);
      }
    }
    const std::string scenario = sipp_scenario(
        sipp_invite(offer) + "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" +
        "<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack() + after_move +
        "<recv request=\"BYE\" timeout=\"50000\"/>\n" + sipp_ok_200());
    sipp_.emplace(scenario, w.port(), "+40212345678");
    call = w.confirmed_call();
    if (!call) return;
    EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:state", "listening") > 0; }));
    send_from(0);
    ours_ = udp::endpoint(asio::ip::make_address("127.0.0.1"), call->media->socket.local_endpoint().port());
  }

  // One packet of ours: sequence numbers and timestamps unbroken.
  void send(std::uint8_t pt, std::span<const std::uint8_t> payload) {
    const auto packet = rtp_packet_build(pt, false, seq_++, timestamp_, 0x3131, payload);
    timestamp_ += 160;
    socket_->send_to(asio::buffer(packet), ours_);
  }
  // One 20 ms step of the clock, waiting for that tick's packet of ours
  // (counted when it carried sound), wherever it goes: the phone's port,
  // the one it sent from before (`new_port`), an address an offer named
  // or a stranger.
  void step() {
    w_.clock.advance(20ms);
    const runtime::TimePoint now = w_.clock.now();
    bool loud = false;
    std::array<std::uint8_t, 2048> buf{};
    CallWorld::eventually(
        [&] {
          boost::system::error_code ec;
          udp::endpoint from;
          const std::size_t n = socket_->receive_from(asio::buffer(buf), from, 0, ec);
          if (!ec) {
            to_phone.note(now);
            if (auto p = rtp_parse(std::span<const std::uint8_t>(buf.data(), n)); p && sounds(p->payload)) loud = true;
            return true;
          }
          if (old_socket_ && (old_socket_->receive_from(asio::buffer(buf), from, 0, ec), !ec)) {
            ++to_old_port;
            return true;
          }
          for (auto& s : offered_) {
            if (s && (s->receive_from(asio::buffer(buf), from, 0, ec), !ec)) {
              to_offered.note(now);
              return true;
            }
          }
          if (stranger && stranger->take()) {
            to_stranger.note(now);
            return true;
          }
          return false;
        },
        2s);
    if (loud) ++answer_packets;
    std::this_thread::sleep_for(1ms);
  }
  // The phone sends from a new port of its IP from now on (a NAT's new
  // mapping); the old one still takes what is sent to it.
  void new_port() {
    old_socket_ = std::move(socket_);
    socket_.emplace(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    socket_->non_blocking(true);
  }
  // Steps, the phone sending `each` step, until the re-INVITE moved the
  // media (within 20 s); from then on the phone sends from where the move
  // says, the old socket still taking what is sent to it.
  bool until_moved(const std::function<void()>& each) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (call->media->moves.load() == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      each();
      step();
    }
    old_socket_ = std::move(socket_);
    send_from(1);
    return true;
  }
  std::uint16_t media_port() const { return ours_.port(); }
  // Waits (real time, bounded) until our packets go to `to`: the receive
  // path took what was sent from there.
  bool sends_to(const udp::endpoint& to) {
    return CallWorld::eventually(
        [&] {
          std::lock_guard lock(call->media->dest_mu);
          return call->media->dest == to;
        },
        5s);
  }
  // ... to where the phone sends from.
  bool latched() { return sends_to(socket_->local_endpoint()); }
  // `frames` packets of silence, one per step (the pre-roll of what follows).
  void silence(int frames) {
    const std::vector<std::uint8_t> quiet(160, 0xFF);
    for (int i = 0; i < frames; ++i) {
      send(0, quiet);
      step();
    }
  }
  // Steps until the turn ends (the session is thinking) or `limit`
  // passed; how long after `since` it ended.
  std::optional<runtime::Duration> until_turn_end(runtime::TimePoint since, runtime::Duration limit,
                                                   const std::function<void()>& each = {}) {
    while (w_.clock.now() - since < limit && answer_packets < 25 && !call->bye_sent.load()) {
      if (each) each();
      step();
      if (w_.event_count("call:state", "thinking") > 0) return w_.clock.now() - since;
    }
    return std::nullopt;
  }
  // The agent's answer heard on the phone (none once we hung up).
  void hear_answer(const std::function<void()>& each = {}) {
    for (int i = 0; i < 1500 && answer_packets < 25 && !call->bye_sent.load(); ++i) {
      if (each) each();
      step();
    }
  }

  std::shared_ptr<SipCallHandle> call;
  std::size_t answer_packets = 0;
  std::size_t to_old_port = 0;
  Tally to_phone, to_offered, to_stranger;
  Stranger* stranger = nullptr;
  std::optional<SippCall> sipp_;

 private:
  udp::socket bound(const char* ip) {
    udp::socket s(io_, udp::endpoint(asio::ip::make_address(ip), 0));
    s.non_blocking(true);
    return s;
  }
  static std::string sdp_naming(const udp::socket& s) {
    const auto ep = s.local_endpoint();
    const std::string ip = ep.address().to_string();
    return "v=0\no=- 1 1 IN IP4 " + ip + "\ns=-\nc=IN IP4 " + ip + "\nt=0 0\nm=audio " + std::to_string(ep.port()) +
           " RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
  }
  // The phone's socket before the move (0) or after it (1).
  void send_from(std::size_t offer) {
    if (!media_) {
      socket_.emplace(bound("127.0.0.1"));
    } else if (media_->source == Source::offered) {
      socket_ = std::move(offered_[offer]);
      offered_[offer].reset();
    } else {
      socket_.emplace(bound(media_->source == Source::signalling ? "127.0.0.1" : offer == 0 ? "127.0.0.6" : "127.0.0.8"));
    }
  }

  CallWorld& w_;
  std::optional<Media> media_;
  asio::io_context io_;
  std::optional<udp::socket> socket_;
  std::optional<udp::socket> old_socket_;
  // The addresses the offers named, while the phone doesn't send from them.
  std::vector<std::optional<udp::socket>> offered_;
  udp::endpoint ours_;
  std::uint16_t seq_ = 1;
  std::uint32_t timestamp_ = 0;
};

enum class AfterSentence { nothing, comfort_noise };

class CallerPause : public ::testing::TestWithParam<AfterSentence> {
 protected:
  CallWorld w;
};

TEST_P(CallerPause, TheTurnEndsOnTheClockAndTheAgentAnswers) {
  PhoneCall phone(w);
  ASSERT_TRUE(phone.call);
  phone.silence(25);
  for (const auto& frame : pcmu_frames("caller_question_ro")) {
    phone.send(0, frame);
    phone.step();
  }
  EXPECT_EQ(w.event_count("call:state", "thinking"), 0u) << "the turn ended while the caller spoke";
  const runtime::TimePoint last = w.clock.now();
  const std::uint8_t level[] = {0x40};  // -64 dBov
  const auto turn_end = phone.until_turn_end(last, 6s, [&] {
    if (GetParam() == AfterSentence::comfort_noise && (w.clock.now() - last) % 100ms == 0ms) phone.send(13, level);
  });
  ASSERT_TRUE(turn_end) << "no end of turn in 6 s without the caller's audio";
  std::cout << "the turn ended " << std::chrono::duration_cast<std::chrono::milliseconds>(*turn_end).count()
            << " ms after the last packet\n";
  // The patience (700 ms, the fixture's own last silence counted in it);
  // with nothing from the phone it counts only after the network's grace
  // (400 ms), while comfort noise says at once that the caller is silent.
  if (GetParam() == AfterSentence::comfort_noise) {
    EXPECT_GE(*turn_end, 400ms);
    EXPECT_LE(*turn_end, 900ms);
  } else {
    EXPECT_GE(*turn_end, 800ms);
    EXPECT_LE(*turn_end, 1300ms);
  }
  // The caller's words, then the agent's answer, heard on the phone.
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "programare") > 0; }));
  phone.hear_answer();
  EXPECT_GE(phone.answer_packets, 25u) << "the agent's answer did not reach the caller";
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "ora zece") > 0; })) << turns_shown(w);

  // Still nothing from the phone: the agent's answer closed the talk, and
  // the silence rule that ends such a call runs on the same clock (9 s).
  const runtime::TimePoint answered = w.clock.now();
  for (int i = 0; i < 750 && !phone.call->bye_sent.load(); ++i) phone.step();
  EXPECT_TRUE(phone.call->bye_sent.load());
  EXPECT_GE(w.clock.now() - answered, 8s);
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:ended", "closing_silence") == 1; }));
  run_ok(*phone.sipp_);
}

INSTANTIATE_TEST_SUITE_P(AfterTheSentence, CallerPause,
                         ::testing::Values(AfterSentence::nothing, AfterSentence::comfort_noise),
                         [](const auto& info) {
                           return info.param == AfterSentence::nothing ? std::string("NoPackets")
                                                                       : std::string("ComfortNoise");
                         });

// A network that holds the caller's packets back in the middle of a
// sentence (Wi-Fi, a mobile link) and then delivers them at once, sequence
// numbers and timestamps unbroken: the sentence is one caller turn, the
// speech-to-text gets its audio and nothing made up, and the agent's
// answer reaches the phone.
class SentenceHeldBack : public ::testing::TestWithParam<int> {
 protected:
  CallWorld w;
};

TEST_P(SentenceHeldBack, IsOneTurnWithItsOwnAudio) {
  const int hold_ms = GetParam();
  PhoneCall phone(w);
  ASSERT_TRUE(phone.call);
  phone.silence(25);
  const auto sentence = pcmu_frames("caller_question_ro");
  ASSERT_GT(sentence.size(), 60u);
  const std::size_t held_at = sentence.size() / 2;
  for (std::size_t i = 0; i < held_at; ++i) {
    phone.send(0, sentence[i]);
    phone.step();
  }
  // Held: the clock runs while nothing comes; then the held packets at once.
  const std::size_t held = std::size_t(hold_ms / 20);
  for (std::size_t i = 0; i < held; ++i) phone.step();
  for (std::size_t i = held_at; i < held_at + held; ++i) phone.send(0, sentence[i]);
  for (std::size_t i = held_at + held; i < sentence.size(); ++i) {
    phone.send(0, sentence[i]);
    phone.step();
  }
  EXPECT_EQ(w.event_count("call:state", "thinking"), 0u) << "the turn ended inside the sentence";
  // The phone stops sending: the turn ends on the clock.
  ASSERT_TRUE(phone.until_turn_end(w.clock.now(), 6s)) << "no end of turn in 6 s without the caller's audio";
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "programare") > 0; }));
  phone.hear_answer();
  EXPECT_GE(phone.answer_packets, 25u) << "the agent's answer did not reach the caller";
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "ora zece") > 0; }));

  // One request, with the sentence from 500 ms before its first sound to its
  // end: the pre-roll (the silence before), no silence for the hold.
  std::size_t first_sound = 0;
  while (first_sound < sentence.size() && !sounds(sentence[first_sound])) ++first_sound;
  const std::uint64_t expected_ms = 500 + (sentence.size() - first_sound) * 20;
  const auto heard = stt_audio_ms(w);
  ASSERT_EQ(heard.size(), 1u) << "the sentence was cut into " << heard.size() << " turns";
  std::cout << "held " << hold_ms << " ms: the speech-to-text got " << heard[0] << " ms of audio ("
            << expected_ms << " ms sent from the pre-roll on)\n";
  EXPECT_LE(heard[0], expected_ms + 100);
  EXPECT_GE(heard[0] + 100, expected_ms);
  EXPECT_EQ(w.event_count("call:turn", "programare"), 1u);
  // The call's network line tells the hold: its length (give or take the
  // steps of the clock the receive task may lag behind on a busy machine)
  // and whether it outlasted the grace.
  const RtpReceiveStats st = sip_media_stats(*phone.call->media);
  const auto stop_ms = std::int64_t(st.gaps.longest_ms());
  std::cout << "the longest time without audio counted: " << stop_ms << " ms\n";
  EXPECT_GE(stop_ms, hold_ms - 40);
  EXPECT_LE(stop_ms, hold_ms + 60);
  EXPECT_EQ(st.gaps.stops(), hold_ms > 400 ? 1u : 0u);
  EXPECT_EQ(st.lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(Held, SentenceHeldBack, ::testing::Values(300, 800),
                         [](const auto& info) { return "For" + std::to_string(info.param) + "ms"; });

// The last user message of each request the model got.
std::vector<std::string> model_asked(CallWorld& w) {
  std::vector<std::string> out;
  for (const auto& server : w.fakes.servers) {
    for (const auto& r : server->requests()) {
      if (r.value("path", "").find("/chat/completions") == std::string::npos || !r.contains("json")) continue;
      std::string last;
      for (const auto& m : r["json"].value("messages", njson::array()))
        if (m.value("role", "") == "user" && m.contains("content") && m["content"].is_string()) last = m["content"];
      out.push_back(last);
    }
  }
  return out;
}

// A network that stops the phone's packets 1.5 s in the middle of its
// sentence: long enough for the turn to end on the clock (nothing tells a
// stall from a phone gone quiet until its packets come back). Then they come
// at once, their timestamps following on: the sentence goes on. While its
// first part is still being transcribed (a slow transcriber), the sentence
// is taken up again whole: the model is asked once, with the transcript of
// the whole sentence's audio. Once the model has been asked about the first
// part (a slow model: its answer not heard yet), that answer is dropped and
// the model is asked again with the two parts as one line. Either way one
// answer reaches the phone.
enum class FirstPart { transcribing, asked };

class SentenceCutByAStall : public ::testing::TestWithParam<FirstPart> {};

TEST_P(SentenceCutByAStall, ReachesTheModelWhole) {
  const bool transcribing = GetParam() == FirstPart::transcribing;
  VoiceFakes::Edit slow([transcribing](njson& fakes) {
    if (transcribing) {
      fakes["stt"]["settings"]["deepgram"]["delay_ms"] = 2500;
    } else {
      fakes["llm"]["settings"]["openai_chat"]["answers"]["m1"][0]["first_ms"] = 3000;
    }
  });
  CallWorld w;
  log::Capture cap;
  PhoneCall phone(w);
  ASSERT_TRUE(phone.call);
  phone.silence(25);
  const auto sentence = pcmu_frames("caller_question_ro");
  // Stopped 600 ms into the sentence: the stall's packets are words too.
  const std::size_t cut_at = 30;
  const std::size_t held = 1500 / 20;
  ASSERT_GT(sentence.size(), cut_at + held);
  for (std::size_t i = 0; i < cut_at; ++i) {
    phone.send(0, sentence[i]);
    phone.step();
  }
  for (std::size_t i = 0; i < held; ++i) phone.step();
  ASSERT_GT(w.event_count("call:state", "thinking"), 0u) << "the stall did not end the turn on the clock";
  if (!transcribing) {
    ASSERT_TRUE(CallWorld::eventually([&] { return !model_asked(w).empty(); }, 20s)) << "the model was not asked";
  }
  for (std::size_t i = cut_at; i < cut_at + held; ++i) phone.send(0, sentence[i]);
  for (std::size_t i = cut_at + held; i < sentence.size(); ++i) {
    phone.send(0, sentence[i]);
    phone.step();
  }
  // The phone stops sending: the turn ends on the clock; the slow stage
  // answers in its own time.
  for (int i = 0; i < 100; ++i) phone.step();
  ASSERT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "ora zece") > 0; }, 30s))
      << "no answer";
  phone.hear_answer();
  EXPECT_GE(phone.answer_packets, 25u) << "the agent's answer did not reach the caller";
  EXPECT_EQ(w.event_count("call:turn", "ora zece"), 1u) << "more than one answer was heard";

  std::size_t first_sound = 0;
  while (first_sound < sentence.size() && !sounds(sentence[first_sound])) ++first_sound;
  const std::uint64_t whole_ms = 500 + (sentence.size() - first_sound) * 20;
  const auto heard = stt_audio_ms(w);
  const auto asked = model_asked(w);
  ASSERT_EQ(heard.size(), 2u);
  std::cout << (transcribing ? "first part still transcribing" : "model asked about the first part")
            << ": the speech-to-text got " << heard[0] << " ms then " << heard[1] << " ms; the model was asked "
            << asked.size() << " times, last with \"" << (asked.empty() ? "" : asked.back()) << "\"\n";
  if (transcribing) {
    EXPECT_EQ(logged(cap, "replica e reluată întreagă"), 1u);
    // The whole sentence: from 500 ms before its first sound to its end.
    EXPECT_LE(heard[1], whole_ms + 100);
    EXPECT_GE(heard[1] + 100, whole_ms);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "heard " + std::to_string(heard[1] * 32) + " bytes at 16000 Hz");
  } else {
    EXPECT_EQ(logged(cap, "restul replicii i se alătură pentru model"), 1u);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "Aș vrea o programare pentru mâine.");
    EXPECT_EQ(asked[1], "Aș vrea o programare pentru mâine. heard " + std::to_string(heard[1] * 32) +
                            " bytes at 16000 Hz");
  }
}

INSTANTIATE_TEST_SUITE_P(FirstPart, SentenceCutByAStall,
                         ::testing::Values(FirstPart::transcribing, FirstPart::asked), [](const auto& info) {
                           return info.param == FirstPart::transcribing ? std::string("StillTranscribing")
                                                                        : std::string("AskedAbout");
                         });

// A phone that suppresses silence (no comfort noise) stays quiet 4 s after
// the agent's answer while a stranger sprays our media port with speech:
// the stranger gets none of our packets and none of its audio reaches a
// turn; the phone's next sentence, from its own port or from a new port of
// its IP (a NAT's new mapping), is heard from its first packet, whole, and
// the agent's answer reaches where the phone now sends from.
enum class Resume { same_port, new_port };

class QuietPhone : public ::testing::TestWithParam<Resume> {
 protected:
  CallWorld w;
};

TEST_P(QuietPhone, AStrangerNeverTakesItsMedia) {
  PhoneCall phone(w);
  ASSERT_TRUE(phone.call);
  const auto sentence = pcmu_frames("caller_question_ro");
  const auto stranger_speech = pcmu_frames("phrase_en");
  ASSERT_GT(sentence.size(), 60u);
  ASSERT_GT(stranger_speech.size(), 100u);
  phone.silence(25);
  for (const auto& frame : sentence) {
    phone.send(0, frame);
    phone.step();
  }
  ASSERT_TRUE(phone.until_turn_end(w.clock.now(), 6s)) << "no end of turn in 6 s without the caller's audio";
  phone.hear_answer();
  ASSERT_GE(phone.answer_packets, 25u) << "the agent's answer did not reach the caller";
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "ora zece") > 0; }));

  // The phone quiet 4 s, the stranger speaking all along (and on through
  // the phone's next sentence).
  Stranger stranger(phone.media_port());
  phone.stranger = &stranger;
  std::size_t spoken = 0;
  for (int i = 0; i < 200; ++i) {
    stranger.send(stranger_speech[spoken++ % stranger_speech.size()]);
    phone.step();
  }
  EXPECT_EQ(stranger.received, 0u) << "the stranger got our packets while the phone was quiet";
  const std::uint64_t heard_before = sip_media_stats(*phone.call->media).received;

  if (GetParam() == Resume::new_port) phone.new_port();
  phone.answer_packets = 0;
  const std::vector<std::uint8_t> quiet(160, 0xFF);
  std::size_t sent = 0;
  for (int i = 0; i < 25; ++i, ++sent) {
    phone.send(0, quiet);
    stranger.send(stranger_speech[spoken++ % stranger_speech.size()]);
    phone.step();
  }
  for (const auto& frame : sentence) {
    phone.send(0, frame);
    ++sent;
    stranger.send(stranger_speech[spoken++ % stranger_speech.size()]);
    phone.step();
  }
  // Every packet of the phone's was taken, from the first.
  const auto taken = [&] { return sip_media_stats(*phone.call->media).received - heard_before; };
  EXPECT_TRUE(CallWorld::eventually([&] { return taken() == sent; })) << taken() << " of " << sent;
  ASSERT_TRUE(phone.until_turn_end(w.clock.now(), 6s, [&] {
    stranger.send(stranger_speech[spoken++ % stranger_speech.size()]);
  })) << "no end of the second turn";
  phone.hear_answer();
  EXPECT_GE(phone.answer_packets, 25u) << "the answer did not reach where the phone sends from";
  EXPECT_EQ(stranger.received, 0u) << "the stranger got our packets";

  // Two turns, each the phone's sentence with its pre-roll: nothing of the
  // stranger's.
  std::size_t first_sound = 0;
  while (first_sound < sentence.size() && !sounds(sentence[first_sound])) ++first_sound;
  const std::uint64_t expected_ms = 500 + (sentence.size() - first_sound) * 20;
  const auto heard = stt_audio_ms(w);
  ASSERT_EQ(heard.size(), 2u) << "the speech-to-text was asked " << heard.size() << " times";
  std::cout << "the stranger got " << stranger.received << " packets of ours; the speech-to-text got " << heard[0]
            << " and " << heard[1] << " ms of audio (" << expected_ms << " ms sent from the pre-roll on each time)\n";
  for (const std::uint64_t ms : heard) {
    EXPECT_LE(ms, expected_ms + 100);
    EXPECT_GE(ms + 100, expected_ms);
  }
  // The interface shows both caller turns (the second one in the fake's
  // words for audio past its script: "heard N bytes"), and no third.
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:turn", "heard ") == 1; }));
  EXPECT_EQ(w.event_count("call:turn", "programare"), 1u);
}

INSTANTIATE_TEST_SUITE_P(ResumingFrom, QuietPhone, ::testing::Values(Resume::same_port, Resume::new_port),
                         [](const auto& info) {
                           return info.param == Resume::same_port ? std::string("ItsPort") : std::string("ANewPort");
                         });

// Media through an SBC: the offer names 127.0.0.5, the caller's packets
// come from an address no one names (127.0.0.6, after a move 127.0.0.8),
// and a stranger sprays our media port. Whoever came first, the caller's
// sentence is a caller turn, whole, and our answer reaches where it comes
// from; no packet of ours goes to the stranger once the sentence began.
// The schedules: a stranger's 60 packets at the call's start, the phone
// sending silence from the stranger's sixth on; the phone's 10 packets, then 4 s quiet while
// the stranger sends (on through the sentence); a re-INVITE that moves the
// media, the stranger sending 3 s from the move on and taking the media
// after 2 s, the phone sending from then on. The same with the packets from
// the offered address or the signalling IP.
enum class Schedule { stranger_first, quiet_start, after_move };

class ThroughAnSbc : public ::testing::TestWithParam<std::tuple<Schedule, Source>> {
 protected:
  CallWorld w;
};

TEST_P(ThroughAnSbc, TheCallersSentenceIsATurnAndOurAnswerReachesIt) {
  const auto [schedule, source] = GetParam();
  PhoneCall phone(w, PhoneCall::Media{source, schedule == Schedule::after_move});
  ASSERT_TRUE(phone.call);
  const auto sentence = pcmu_frames("caller_question_ro");
  const auto stranger_speech = pcmu_frames("phrase_en");
  ASSERT_GT(sentence.size(), 60u);
  const std::vector<std::uint8_t> quiet(160, 0xFF);
  Stranger stranger(phone.media_port());
  phone.stranger = &stranger;
  std::size_t spoken = 0;
  runtime::TimePoint stranger_last{};
  const auto stranger_says = [&] {
    stranger.send(stranger_speech[spoken++ % stranger_speech.size()]);
    stranger_last = w.clock.now();
  };
  const runtime::TimePoint start = w.clock.now();
  runtime::TimePoint moved_at{};
  // The phone's address takes the latch from its first packet: the
  // stranger gets nothing from then on.
  const bool named = source != Source::unnamed;
  std::optional<std::size_t> stranger_when_latched;
  const auto phone_latches = [&] {
    EXPECT_TRUE(phone.latched()) << "the phone's address did not latch at once";
    while (stranger.take()) phone.to_stranger.note(w.clock.now());  // sent before
    stranger_when_latched = stranger.received;
  };
  switch (schedule) {
    case Schedule::stranger_first:
      for (int i = 0; i < 200; ++i) {
        if (i < 60) stranger_says();
        if (i >= 5) phone.send(0, quiet);
        if (i == 5 && named) phone_latches();
        phone.step();
      }
      break;
    case Schedule::quiet_start:
      for (int i = 0; i < 210; ++i) {
        if (i < 10) phone.send(0, quiet);
        if (i == 0 && named) phone_latches();
        if (i >= 10) stranger_says();
        phone.step();
      }
      break;
    case Schedule::after_move:
      ASSERT_TRUE(phone.until_moved([&] { phone.send(0, quiet); })) << "no re-INVITE";
      ASSERT_GT(phone.to_phone.packets, 0u) << "the re-INVITE came before the phone was latched";
      moved_at = w.clock.now();
      phone.to_phone = {};
      // The stranger takes the media 2 s after the move, before the phone
      // sends again.
      for (int i = 0; i < 300; ++i) {
        if (i < 150) stranger_says();
        if (i == 110) ASSERT_TRUE(phone.sends_to(stranger.endpoint())) << "the stranger was not latched after 2 s";
        if (i >= 110) phone.send(0, quiet);
        if (i == 110 && named) phone_latches();
        phone.step();
      }
      break;
  }
  // The caller's sentence (with its pre-roll), the phone sending silence
  // after it, the stranger going on where it did. Its first packet takes
  // the latch back.
  const runtime::TimePoint sentence_at = w.clock.now();
  const bool stranger_on = schedule == Schedule::quiet_start;
  const auto each = [&] {
    phone.send(0, quiet);
    if (stranger_on) stranger_says();
  };
  phone.answer_packets = 0;
  const std::size_t to_phone_before = phone.to_phone.packets;
  phone.send(0, quiet);
  EXPECT_TRUE(phone.latched()) << "the caller's sentence did not take the latch back at once";
  while (stranger.take()) phone.to_stranger.note(w.clock.now());  // sent before
  const std::size_t stranger_before = stranger.received;
  if (stranger_on) stranger_says();
  phone.step();
  for (int i = 1; i < 25; ++i) {
    each();
    phone.step();
  }
  for (const auto& frame : sentence) {
    phone.send(0, frame);
    if (stranger_on) stranger_says();
    phone.step();
  }
  EXPECT_TRUE(phone.until_turn_end(w.clock.now(), 6s, each)) << "no end of the caller's turn";
  phone.hear_answer(each);
  const auto ms = [&](const std::optional<runtime::TimePoint>& t) {
    const runtime::TimePoint from = schedule == Schedule::after_move ? moved_at : start;
    return t ? std::chrono::duration_cast<std::chrono::milliseconds>(*t - from).count() : -1;
  };
  std::cout << "ours to the phone " << phone.to_phone.packets << " (first at +" << ms(phone.to_phone.first)
            << " ms), to the stranger " << stranger.received << " (+" << ms(phone.to_stranger.first) << " to +"
            << ms(phone.to_stranger.last) << " ms), to the offered address " << phone.to_offered.packets
            << "; the stranger's last packet at +" << ms(stranger_last) << " ms; the sentence began at +"
            << ms(sentence_at) << " ms\n";
  EXPECT_GE(phone.answer_packets, 25u) << "our answer did not reach where the caller sends from";
  EXPECT_EQ(stranger.received, stranger_before) << "the stranger got our packets once the sentence had begun";
  EXPECT_GT(phone.to_phone.packets, to_phone_before);

  // The speech-to-text's last request: the sentence whole, from 500 ms
  // before its first sound (and the silence after it that ended the turn).
  // Each request is a caller turn the interface shows, and the agent
  // answers each.
  std::size_t first_sound = 0;
  while (first_sound < sentence.size() && !sounds(sentence[first_sound])) ++first_sound;
  const std::uint64_t expected_ms = 500 + (sentence.size() - first_sound) * 20;
  const auto heard = stt_audio_ms(w);
  ASSERT_FALSE(heard.empty()) << "the caller's sentence was no turn";
  EXPECT_GE(heard.back() + 100, expected_ms);
  EXPECT_LE(heard.back(), expected_ms + 800);
  // The fake's transcript: its script's line for the first request, then
  // its words for audio past the script.
  const std::string said =
      heard.size() == 1 ? "Aș vrea o programare pentru mâine." : "heard " + std::to_string(heard.back() * 32) + " bytes";
  EXPECT_TRUE(CallWorld::eventually([&] {
    const auto shown = turns_seen(w);
    auto last_caller = std::find_if(shown.rbegin(), shown.rend(), [](const auto& t) { return t.first == "caller"; });
    return last_caller != shown.rend() && last_caller->second.find(said) == 0 && last_caller != shown.rbegin() &&
           std::prev(last_caller)->first == "agent";
  })) << "the caller's sentence, \"" << said << "\", and the answer to it are not the last turns shown:\n"
      << turns_shown(w);

  if (named) {
    ASSERT_TRUE(stranger_when_latched);
    EXPECT_EQ(stranger.received, *stranger_when_latched) << "the stranger got our packets once the phone sent";
    return;
  }
  ASSERT_TRUE(phone.to_phone.first);
  EXPECT_GT(stranger.received, 0u);
  if (schedule != Schedule::quiet_start) {
    // The stranger sent first, and kept the media while it sent; the
    // phone took it 2 s after the stranger's last packet.
    EXPECT_GE(*phone.to_phone.first - stranger_last, 1980ms);
    EXPECT_LE(*phone.to_phone.first - stranger_last, 2400ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, ThroughAnSbc,
    ::testing::Combine(::testing::Values(Schedule::stranger_first, Schedule::quiet_start, Schedule::after_move),
                       ::testing::Values(Source::unnamed, Source::offered, Source::signalling)),
    [](const auto& info) {
      const Schedule schedule = std::get<0>(info.param);
      const Source source = std::get<1>(info.param);
      return std::string(schedule == Schedule::stranger_first ? "AStrangerFirst"
                         : schedule == Schedule::quiet_start  ? "QuietAtTheStart"
                                                              : "AfterAMove") +
             (source == Source::unnamed ? "FromAnUnnamedSource" : source == Source::offered ? "FromTheOffer"
                                                                                            : "FromTheSignallingIp");
    });

}  // namespace
}  // namespace corvane::sip::calls_test
