#pragma once
// The caller's phone on a call from sipp, for the tests that script its
// media packet by packet on the manual clock: fixture lines as PCMU
// payloads, a stranger spraying our media port from another IP, and the
// phone itself (from the offered address, an unnamed one or the signalling
// peer's IP), counting where our packets go.
#include "call_world.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>

#include "audio/resampler.hpp"
#include "audio/wav_file.hpp"
#include "telephony/sip/g711.hpp"
#include "telephony/sip/rtp.hpp"

namespace corvane::sip::calls_test {

// 20 ms PCMU payloads of a 16 kHz fixture line.
inline std::vector<std::vector<std::uint8_t>> pcmu_frames(const std::string& name) {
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
inline bool sounds(std::span<const std::uint8_t> payload) {
  std::size_t loud = 0;
  for (std::uint8_t b : payload) loud += (b & 0x7F) < 0x70;
  return loud > payload.size() / 4;
}

// The audio of each speech-to-text request the fake served, in ms (the
// engine sends one WAV per caller turn).
inline std::vector<std::uint64_t> stt_audio_ms(CallWorld& w) {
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
inline std::string turns_shown(CallWorld& w) {
  std::lock_guard lock(w.mu);
  std::string out;
  for (const auto& [name, payload] : w.events) {
    if (name == "call:turn") out += payload + "\n";
  }
  return out;
}

// The turns the interface was shown: role and text, in order.
inline std::vector<std::pair<std::string, std::string>> turns_seen(CallWorld& w) {
  std::lock_guard lock(w.mu);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, payload] : w.events) {
    if (name != "call:turn") continue;
    const njson turn = njson::parse(payload, nullptr, false).value("turn", njson::object());
    out.emplace_back(turn.value("role", ""), turn.value("text", ""));
  }
  return out;
}

// The last user message of each request the model got.
inline std::vector<std::string> model_asked(CallWorld& w) {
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

// A host that is not the phone sending RTP at our media port (from another
// IP of the loopback range), counting the packets of ours that reach it.
class Stranger {
 public:
  explicit Stranger(std::uint16_t ours)
      : socket_(io_, udp::endpoint(asio::ip::make_address("127.0.0.9"), 0)),
        ours_(asio::ip::make_address("127.0.0.1"), ours) {
    socket_.non_blocking(true);
  }
  void send(std::span<const std::uint8_t> payload, std::uint32_t ssrc = 0x5757) {
    const auto packet = rtp_packet_build(0, false, seq_++, timestamp_, ssrc, payload);
    timestamp_ += step;
    socket_.send_to(asio::buffer(packet), ours_);
  }
  std::uint32_t step = 160;  // the timestamps' step from one packet to the next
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

  // The phone's next `packets` never arrive (lost on the way): its numbers
  // and its clock go on.
  void lose(int packets) {
    seq_ = std::uint16_t(seq_ + packets);
    timestamp_ += 160u * std::uint32_t(packets);
  }
  // The phone sends nothing for `packets` packets' time (silence
  // suppression): its clock goes on, its numbers don't.
  void pause(int packets) { timestamp_ += 160u * std::uint32_t(packets); }
  // One packet of the phone's covering `samples` of its clock: sequence
  // numbers and timestamps unbroken.
  void send(std::uint8_t pt, std::span<const std::uint8_t> payload, std::uint32_t samples = 160) {
    transmit(packet(pt, payload, samples));
  }
  // The phone's next packet, sent now and put on the wire by `transmit`
  // (later when the network holds it back).
  std::vector<std::uint8_t> packet(std::uint8_t pt, std::span<const std::uint8_t> payload,
                                   std::uint32_t samples = 160) {
    auto built = rtp_packet_build(pt, false, seq_++, timestamp_, ssrc, payload);
    timestamp_ += samples;
    return built;
  }
  void transmit(std::span<const std::uint8_t> packet) { socket_->send_to(asio::buffer(packet), ours_); }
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
  // says, the old socket still taking what is sent to it (`going_on`: its
  // stream goes on from where it was, an SBC's source no one names).
  bool until_moved(const std::function<void()>& each, bool going_on = false) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (call->media->moves.load() == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      each();
      step();
    }
    if (going_on) return true;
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
  std::uint32_t ssrc = 0x3131;  // of the phone's stream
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

}  // namespace corvane::sip::calls_test
