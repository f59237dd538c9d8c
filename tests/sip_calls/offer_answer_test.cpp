// Offer and answer with sipp callers (RFC 3264, RFC 3311): an answer with
// one media line per offered one, an INVITE that brings no offer, a
// re-INVITE without one that moves the call to another codec, an UPDATE
// without one, hold without our RTP, an extension we lack, and the Allow
// and Supported of our 2xx.
#include "call_world.hpp"

#include <poll.h>
#include <sys/socket.h>

#include "telephony/sip/rtp.hpp"

namespace corvane::sip::calls_test {
namespace {

// sipp's checks of a received message: each regular expression must match
// where it says (hdr with a header name, body, or msg).
struct Check {
  std::string regexp;
  std::string in = "body";
  std::string header;
  bool inverse = false;
};

std::string recv_checked(const std::string& what, const std::vector<Check>& checks, bool rrs = false) {
  std::string out = "<recv " + what + (rrs ? " rrs=\"true\"" : "") + "><action>";
  for (const Check& c : checks) {
    out += "<ereg regexp=\"" + c.regexp + "\" search_in=\"" + c.in + "\"" +
           (c.header.empty() ? "" : " header=\"" + c.header + "\"") +
           (c.inverse ? " check_it_inverse=\"true\"" : " check_it=\"true\"") + " assign_to=\"chk\"/>";
  }
  return out + "</action></recv>\n";
}

std::string trying_ringing() { return "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n"; }

// The ACK of our 200 (to the INVITE numbered `cseq`) that answers our offer with `sdp`.
std::string ack_with(const std::string& sdp, int cseq = 1) {
  return "<send><![CDATA[\n\nACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "From: \"Ana\" <sip:+40733000111@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "[last_To:]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) +
         " ACK\nMax-Forwards: 70\nContent-Type: application/sdp\n"
         "Content-Length: [len]\n\n" +
         sdp + "]]></send>\n";
}

class OfferAnswer : public ::testing::Test {
 protected:
  SipMediaParams params(SipCallHandle& call) {
    auto lock = call.media_params_mu.lock();
    return call.media_params;
  }
  void hold_then_resume(const std::string& hold, const std::string& answered);
  // A level event of the call showed the caller's voice.
  bool caller_level_seen();
  CallWorld w;
};

// PJSIP's default offer: audio and real-time text. Our 200 answers both
// lines in their order, the text one declined with port 0, and says which
// methods and extensions we take; an UPDATE without an offer (a session
// refresh) gets a 200 without a body.
TEST_F(OfferAnswer, AudioAndTextOfferAnsweredLineForLineAndAnOfferlessUpdate) {
  w.start([](SipConfig& c) { c.codecs = {Codec::pcmu}; });
  w.number("*");
  const std::string offer = sipp_sdp("0 101", "RTP/AVP",
                                     "a=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n"
                                     "a=fmtp:101 0-16\na=sendrecv\n"
                                     "m=text 5064 RTP/AVP 98 100\na=rtpmap:98 t140/1000\n"
                                     "a=rtpmap:100 red/1000\na=fmtp:100 98/98/98\n");
  const std::string scenario = sipp_scenario(
      sipp_invite(offer) + trying_ringing() +
      recv_checked("response=\"200\"",
                   {{"m=audio [1-9][0-9]* RTP/AVP 0 101.*a=sendrecv.*m=text 0 RTP/AVP 98[[:space:]]*$"},
                    {"INVITE, ACK, CANCEL, BYE, OPTIONS, UPDATE", "hdr", "Allow:"},
                    {"Supported:", "msg"}},
                   true) +
      sipp_ack() + sipp_in_dialog("UPDATE", 2, "") +
      recv_checked("response=\"200\"", {{".", "body", "", true}, {"UPDATE", "hdr", "Allow:"}}) +
      sipp_in_dialog("BYE", 3, "") + "<recv response=\"200\"/>\n");
  SippCall c(scenario, w.port(), "+40212345678");
  run_ok(c);
  EXPECT_TRUE(CallWorld::eventually([&] { return w.calls() == 0; }));
}

// An INVITE that requires an extension we lack is refused with 420 and
// names it in Unsupported, before the call is looked at.
TEST_F(OfferAnswer, ARequiredExtensionWeLackIsRefusedWith420) {
  log::Capture cap;
  w.start();
  w.number("*");
  const std::string scenario =
      sipp_scenario(sipp_invite(sipp_pcmu(), "Require: 100rel\nSupported: 100rel, timer\n") +
                    "<recv response=\"100\" optional=\"true\"/>\n" +
                    recv_checked("response=\"420\"", {{"^ *100rel *$", "hdr", "Unsupported:"}, {"Bad Extension", "msg"}}) +
                    sipp_ack_refusal());
  SippCall c(scenario, w.port(), "+40212345678");
  run_ok(c);
  EXPECT_EQ(logged(cap, "apel respins (420)"), 1u);
  EXPECT_EQ(w.event_count("call:started"), 0u);
}

// A trunk's delayed offer: the INVITE has no SDP; our 200 offers every
// codec of the connection and the ACK's answer picks one. The caller stays
// until our BYE: sipp runs on while the test waits for it to be ready, so
// a caller hanging up on its own timer could be gone before the call is
// looked at.
TEST_F(OfferAnswer, AnInviteWithoutAnOfferGetsOursAndTheAckAnswers) {
  w.start([](SipConfig& c) {
    c.codecs = {Codec::g722, Codec::pcmu, Codec::pcma};
    c.dtmf_mode = DtmfMode::both;
  });
  w.number("*");
  const std::string answer = sipp_sdp("8 101", "RTP/AVP",
                                      "a=rtpmap:8 PCMA/8000\na=rtpmap:101 telephone-event/8000\na=sendrecv\n");
  const std::string scenario = sipp_scenario(
      sipp_invite("") + trying_ringing() +
      recv_checked("response=\"200\"", {{"m=audio [1-9][0-9]* RTP/AVP 9 0 8 101"}, {"a=sendrecv"}}, true) +
      ack_with(answer) + "<recv request=\"BYE\" timeout=\"50000\"/>\n" + sipp_ok_200());
  SippCall c(scenario, w.port(), "+40212345678");
  auto call = w.confirmed_call();
  ASSERT_TRUE(call);
  EXPECT_TRUE(CallWorld::eventually([&] { return params(*call).codec == Codec::pcma; }));
  const SipMediaParams p = params(*call);
  EXPECT_EQ(p.audio_pt, 8);
  ASSERT_TRUE(p.remote);
  EXPECT_EQ(p.remote->address().to_string(), "127.0.0.1");
  EXPECT_TRUE(p.telephone_event);
  EXPECT_FALSE(call->awaiting_answer.load());
  call->end(CallStatus::hangup, "");
  EXPECT_TRUE(CallWorld::eventually([&] {
    w.clock.advance(20ms);
    return call->bye_sent.load();
  }));
  run_ok(c);
}

// The caller's media end: a UDP socket on loopback that the caller's SDP
// names, reading our RTP and sending the caller's.
struct CallerMedia {
  CallerMedia() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~CallerMedia() { ::close(fd); }
  CallerMedia(const CallerMedia&) = delete;
  CallerMedia& operator=(const CallerMedia&) = delete;
  // The payload type of the next packet of ours, waiting up to `limit`.
  std::optional<std::uint8_t> next_payload_type(std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0) return std::nullopt;
    std::uint8_t buf[2048];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    auto packet = rtp_parse(std::span<const std::uint8_t>(buf, n > 0 ? std::size_t(n) : 0));
    if (!packet) return std::nullopt;
    return packet->payload_type;
  }
  // One 20 ms packet of `payload_type` to our media port.
  void send(std::uint16_t to_port, std::uint8_t payload_type, std::uint16_t seq) {
    std::vector<std::uint8_t> packet(12 + 160);
    std::vector<std::uint8_t> payload(160, payload_type == 8 ? 0xD5 : 0xFF);  // G.711 silence
    const std::size_t len = rtp_packet_write(packet, payload_type, seq == 1, seq, seq * 160u, 0x5EED, payload);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to_port);
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::sendto(fd, packet.data(), len, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  // An SDP naming this socket, with `formats` and their lines.
  std::string sdp(const std::string& formats, const std::string& lines) const {
    return "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio " + std::to_string(port) +
           " RTP/AVP " + formats + "\n" + lines;
  }
  int fd = -1;
  std::uint16_t port = 0;
};

// A PBX moving the call to a party that lacks the codec in use re-INVITEs
// without an offer: our offer lists every codec of the connection (the one
// in use first), and the ACK's answer moves the call: our RTP changes its
// payload type and the caller's packets in the new codec are taken.
TEST_F(OfferAnswer, AnOfferlessReinviteGetsEveryCodecAndTheAckMovesTheCall) {
  w.start([](SipConfig& c) { c.codecs = {Codec::pcmu, Codec::pcma}; });
  w.number("*");
  CallerMedia caller;
  const std::string te = "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-16\na=sendrecv\n";
  const std::string offer = caller.sdp("0 101", "a=rtpmap:0 PCMU/8000\n" + te);
  const std::string answer = caller.sdp("8 101", "a=rtpmap:8 PCMA/8000\n" + te);
  const std::string scenario = sipp_scenario(
      sipp_invite(offer) + trying_ringing() + recv_checked("response=\"200\"", {{"RTP/AVP 0 101"}}, true) +
      sipp_ack() + "<pause milliseconds=\"1000\"/>\n" + sipp_in_dialog("INVITE", 2, "") +
      recv_checked("response=\"200\"", {{"m=audio [1-9][0-9]* RTP/AVP 0 8 101"}, {"a=rtpmap:8 PCMA/8000"},
                                         {"a=sendrecv"}}) +
      ack_with(answer, 2) + "<recv request=\"BYE\" timeout=\"50000\"/>\n" + sipp_ok_200());
  SippCall c(scenario, w.port(), "+40212345678");
  auto call = w.confirmed_call();
  ASSERT_TRUE(call);
  const std::uint16_t our_port = call->media->socket.local_endpoint().port();
  // Our RTP's payload type on each 20 ms tick (a few real milliseconds
  // apart, as the caller's requests come in real time), until `wanted`.
  std::vector<std::uint8_t> types;
  auto until = [&](std::uint8_t wanted) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      w.clock.advance(20ms);
      auto pt = caller.next_payload_type(2s);
      std::this_thread::sleep_for(2ms);
      if (!pt) continue;
      types.push_back(*pt);
      if (*pt == wanted) return true;
    }
    return false;
  };
  ASSERT_TRUE(until(0));  // PCMU, as first answered
  ASSERT_TRUE(until(8)) << c.errors() << c.output();
  EXPECT_EQ(params(*call).codec, Codec::pcma);
  EXPECT_FALSE(call->awaiting_answer.load());
  // Once PCMA, always PCMA.
  const std::size_t first_pcma = types.size() - 1;
  for (int i = 0; i < 5; ++i) until(8);
  EXPECT_EQ(std::count(types.begin() + std::ptrdiff_t(first_pcma), types.end(), std::uint8_t(0)), 0);
  // The caller's PCMA reaches the receive path (a packet of another
  // payload type than the call's would be dropped before the latch).
  EXPECT_FALSE(call->media->latched.load());
  for (std::uint16_t seq = 1; seq <= 3; ++seq) caller.send(our_port, 8, seq);
  EXPECT_TRUE(CallWorld::eventually([&] { return call->media->latched.load(); }));
  call->end(CallStatus::hangup, "");
  EXPECT_TRUE(CallWorld::eventually([&] {
    w.clock.advance(20ms);
    caller.next_payload_type(5ms);
    return call->bye_sent.load();
  }));
  run_ok(c);
}

// The caller puts us on hold with `hold` (our answer must match
// `answered`): no RTP goes out until it resumes, and then the caller is
// heard (its packets reach the call's level meter). The caller waits
// before the hold and holds long enough for each stage to be seen on a
// loaded machine.
void OfferAnswer::hold_then_resume(const std::string& hold, const std::string& answered) {
  w.start([](SipConfig& c) { c.codecs = {Codec::pcmu}; });
  w.number("*");
  const std::string scenario = sipp_scenario(
      sipp_invite(sipp_pcmu()) + trying_ringing() + "<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack() +
      "<pause milliseconds=\"1000\"/>\n" + sipp_in_dialog("INVITE", 2, "Content-Type: application/sdp\n", hold) +
      recv_checked("response=\"200\"", {{answered}}) + sipp_ack() + "<pause milliseconds=\"4000\"/>\n" +
      sipp_in_dialog("INVITE", 3, "Content-Type: application/sdp\n", sipp_pcmu()) +
      recv_checked("response=\"200\"", {{"a=sendrecv"}}) + sipp_ack() + "<pause milliseconds=\"2000\"/>\n" +
      sipp_in_dialog("BYE", 4, "") + "<recv response=\"200\"/>\n");
  SippCall c(scenario, w.port(), "+40212345678");
  auto call = w.confirmed_call();
  ASSERT_TRUE(call);
  auto step = [&](int ticks) {
    for (int i = 0; i < ticks; ++i) {
      w.clock.advance(20ms);
      std::this_thread::sleep_for(2ms);
    }
  };
  step(3);
  EXPECT_TRUE(CallWorld::eventually([&] { return call->media->sent.load() > 0; }));
  ASSERT_TRUE(CallWorld::eventually([&] { return !params(*call).send; }));
  step(1);  // a tick already past its check may still send
  CallWorld::eventually([] { return false; }, 50ms);
  const std::uint64_t held = call->media->sent.load();
  step(10);
  CallWorld::eventually([] { return false; }, 50ms);
  EXPECT_EQ(call->media->sent.load(), held);
  ASSERT_TRUE(CallWorld::eventually([&] { return params(*call).send; }));
  step(3);
  EXPECT_TRUE(CallWorld::eventually([&] { return call->media->sent.load() > held; }));

  // The caller speaks up: 100 ms of loud PCMU from its RTP socket.
  asio::io_context io;
  udp::socket caller(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const udp::endpoint ours(asio::ip::make_address("127.0.0.1"), call->media->socket.local_endpoint().port());
  for (std::uint16_t seq = 0; seq < 5; ++seq) {
    const auto packet = rtp_packet_build(0, false, seq, seq * 160u, 0x7777, std::vector<std::uint8_t>(160, 0x80));
    caller.send_to(asio::buffer(packet), ours);
  }
  EXPECT_TRUE(CallWorld::eventually([&] {
    step(1);
    return caller_level_seen();
  })) << "the caller is not heard after the resume";
  run_ok(c);
}

bool OfferAnswer::caller_level_seen() {
  std::lock_guard lock(w.mu);
  for (const auto& [name, payload] : w.events) {
    if (name != "call:level") continue;
    const auto level = njson::parse(payload, nullptr, false);
    if (level.is_object() && level.value("caller", 0.0) > 0.1) return true;
  }
  return false;
}

// The hold of today's phones: a=sendonly, so our answer says recvonly.
TEST_F(OfferAnswer, NoRtpWhileTheCallerHoldsUs) {
  hold_then_resume(sipp_sdp("0", "RTP/AVP", "a=rtpmap:0 PCMU/8000\na=sendonly\n"), "a=recvonly");
}

// The hold of RFC 2543: the connection address 0.0.0.0 and no direction
// line (RFC 3264 section 8.4); nothing may be sent, so we answer recvonly.
TEST_F(OfferAnswer, NoRtpWhileAnOldStyleHoldNamesNoAddress) {
  hold_then_resume(
      "v=0\no=- 1 2 IN IP4 [media_ip]\ns=-\nc=IN IP4 0.0.0.0\nt=0 0\nm=audio [media_port] RTP/AVP 0\n"
      "a=rtpmap:0 PCMU/8000\n",
      "a=recvonly");
}

}  // namespace
}  // namespace corvane::sip::calls_test
