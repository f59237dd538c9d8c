// Requests inside a running call: re-offers (hold, resume, a new codec or
// address) and their answers' versions, the NOTIFYs of our REFER, keypad
// digits by INFO, and the transport operations of the call handle.
#include <gtest/gtest.h>

#include "engine/session/session.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/call/in_dialog.hpp"
#include "telephony/sip/call/transfer.hpp"
#include "telephony/sip/sdp.hpp"

namespace corvane::sip {
namespace {

namespace asio = boost::asio;

// Messages are built in memory and handed straight to the handlers, so a test's message holds just
// the headers it passes. The request URI is the same for each one.
stack::SipMessage request(std::string method, std::vector<stack::SipHeader> headers, std::string body = {}) {
  stack::SipMessage m;
  m.method = std::move(method);
  m.uri = "sip:corvane@127.0.0.1";
  m.headers = std::move(headers);
  m.body = std::move(body);
  return m;
}

// The address goes into both the o= and the c= line. The origin numbers stay "5 5" in each offer,
// so a version that rises in our answers is our own count. `extra` is appended last and has to
// bring its own CRLF on each line.
std::string offer(std::string_view ip, std::string_view formats, std::string_view extra) {
  return "v=0\r\no=- 5 5 IN IP4 " + std::string(ip) + "\r\ns=-\r\nc=IN IP4 " + std::string(ip) +
         "\r\nt=0 0\r\nm=audio 40000 RTP/AVP " + std::string(formats) + "\r\n" + std::string(extra);
}

// A call handle with a real loopback socket for its media but no signalling behind it. Nothing
// here runs `io`, so the tests check state directly after each handler returns.
class InDialog : public ::testing::Test {
 protected:
  InDialog() {
    auto [tx, r] = runtime::unbounded_channel<engine::MailboxItem>();
    rx = std::move(r);
    // The handle and its media share this one inbox, and the fixture keeps the receiving end to
    // see what they post.
    call->engine = std::make_shared<engine::SessionInbox>(std::move(tx));
    call->label = "pbx";
    call->config.codecs = {Codec::pcmu, Codec::pcma};
    call->sdp_session_id = 77;
    call->media_address = asio::ip::make_address("127.0.0.1");
    SipMediaParams p;
    p.remote = udp::endpoint(asio::ip::make_address("127.0.0.1"), 40000);
    p.codec = Codec::pcmu;
    p.audio_pt = 0;
    // The handle and the media each hold parameters under a mutex of their own. Both start from
    // the same `p`, and a re-offer has to update both.
    call->media_params = p;
    udp::socket s(io);
    s.open(udp::v4());
    // Port 0 lets the system pick a free port. It has to be read back before the socket is moved
    // into the media below; answers must advertise this number.
    s.bind(udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = s.local_endpoint().port();
    call->media = sip_media_new(io, clock, std::move(s), p, call->engine);
  }
  // Drains the inbox without waiting and drops whatever isn't a DTMF message. A second call
  // therefore returns only digits posted since the first.
  std::vector<std::string> digits() {
    std::vector<std::string> out;
    for (auto item = rx.try_recv(); item.has_item(); item = rx.try_recv()) {
      if (auto* m = std::get_if<engine::TransportMessage>(&*item.item)) {
        if (auto* d = std::get_if<engine::transport::Dtmf>(m)) out.push_back(d->digits);
      }
    }
    return out;
  }
  // Returns a copy made while the lock is held, so a test can compare fields without keeping the
  // handle locked.
  SipMediaParams params() {
    auto lock = call->media_params_mu.lock();
    return call->media_params;
  }

  // Members are destroyed in reverse order, so the fixture lets go of `call` before the clock and
  // the io_context that its media was given.
  asio::io_context io;
  runtime::ManualClock clock;
  runtime::Receiver<engine::MailboxItem> rx;
  std::shared_ptr<SipCallHandle> call = std::make_shared<SipCallHandle>();
  std::uint16_t port = 0;
};

TEST_F(InDialog, HoldAndResumeRaiseTheVersion) {
  auto hold = sip_reoffer_answer(*call, request("INVITE", {}, offer("127.0.0.1", "0", "a=sendonly\r\n")));
  ASSERT_TRUE(hold);
  // Each answered re-offer adds one to the version: hold gives 2, parked 3, resume 4 and the
  // bodiless one 5. The caller's sendonly comes back as recvonly.
  EXPECT_NE(hold->find("o=Corvane 77 2 IN IP4 127.0.0.1\r\n"), std::string::npos) << *hold;
  EXPECT_NE(hold->find("a=recvonly\r\n"), std::string::npos);
  EXPECT_NE(hold->find("m=audio " + std::to_string(port) + " RTP/AVP 0\r\n"), std::string::npos);
  // Held with the unspecified address: where the media goes stays.
  auto parked = sip_reoffer_answer(*call, request("INVITE", {}, offer("0.0.0.0", "0", "a=sendonly\r\n")));
  EXPECT_NE(parked->find("o=Corvane 77 3 "), std::string::npos);
  EXPECT_EQ(params().remote, udp::endpoint(asio::ip::make_address("127.0.0.1"), 40000));
  auto resumed = sip_reoffer_answer(*call, request("INVITE", {}, offer("127.0.0.2", "0", "a=sendrecv\r\n")));
  EXPECT_NE(resumed->find("a=sendrecv\r\n"), std::string::npos);
  EXPECT_EQ(params().remote, udp::endpoint(asio::ip::make_address("127.0.0.2"), 40000));
  // No body: the current parameters again, sendrecv.
  auto bare = sip_reoffer_answer(*call, request("INVITE", {}));
  EXPECT_NE(bare->find("o=Corvane 77 5 "), std::string::npos);
  EXPECT_NE(bare->find("a=sendrecv\r\n"), std::string::npos);
}

// Where a re-offer came from is the dialog's signalling peer from then on:
// after a move, a stream from that IP is the phone's (behind its NAT). An
// offer whose sender isn't known keeps the one before.
TEST_F(InDialog, AReoffersSenderIsTheSignallingPeer) {
  sip_reoffer_answer(*call, request("INVITE", {}, offer("127.0.0.3", "0", "")), asio::ip::make_address("127.0.0.5"));
  EXPECT_EQ(params().signalling, asio::ip::make_address("127.0.0.5"));
  {
    // The block ends the lock before the next re-offer is handled.
    std::lock_guard lock(call->media->params_mu);
    EXPECT_EQ(call->media->params.signalling, asio::ip::make_address("127.0.0.5"));
  }
  sip_reoffer_answer(*call, request("INVITE", {}, offer("127.0.0.4", "0", "")));
  EXPECT_EQ(params().signalling, asio::ip::make_address("127.0.0.5"));
}

TEST_F(InDialog, CodecOfAReoffer) {
  sip_reoffer_answer(*call, request("INVITE", {}, offer("127.0.0.1", "8", "a=rtpmap:8 PCMA/8000\r\n")));
  EXPECT_EQ(params().codec, Codec::pcma);
  EXPECT_EQ(params().audio_pt, 8);
  // Nothing in common: codec and payload type stay.
  sip_reoffer_answer(*call, request("INVITE", {}, offer("127.0.0.1", "18", "a=rtpmap:18 G729/8000\r\n")));
  EXPECT_EQ(params().codec, Codec::pcma);
  // The connection's order decides, not the offer's: PCMU comes first in the offer, yet G722 is
  // chosen. Its payload type is the 112 the offer gave it, not the static 9.
  call->config.codecs = {Codec::g722, Codec::pcmu};
  auto a = sip_reoffer_answer(*call, request("UPDATE", {}, offer("127.0.0.1", "0 112", "a=rtpmap:112 G722/8000\r\n")));
  EXPECT_EQ(params().codec, Codec::g722);
  EXPECT_EQ(params().audio_pt, 112);
  EXPECT_NE(a->find("a=rtpmap:112 G722/8000\r\n"), std::string::npos) << *a;
}

// A re-INVITE without an offer gets ours with every codec of the
// connection, the one in use first, and awaits the answer in the ACK.
TEST_F(InDialog, AnOfferlessReinviteOffersEveryCodecInUseFirst) {
  struct Case {
    std::vector<Codec> codecs;
    Codec in_use;
    std::string formats;
  };
  // In the third row PCMU (0) moves to the front and the others keep their configured order, G722
  // (9) then PCMA (8), which gives "0 9 8".
  const std::vector<Case> cases = {
      {{Codec::pcmu, Codec::pcma}, Codec::pcmu, "0 8"},
      {{Codec::pcmu, Codec::pcma}, Codec::pcma, "8 0"},
      {{Codec::g722, Codec::pcmu, Codec::pcma}, Codec::pcmu, "0 9 8"},
      {{Codec::pcmu}, Codec::pcmu, "0"},
  };
  for (const auto& c : cases) {
    call->config.codecs = c.codecs;
    {
      auto lock = call->media_params_mu.lock();
      call->media_params.codec = c.in_use;
      call->media_params.audio_pt = sdp_codec_static_type(c.in_use);
    }
    // Cleared in each round, or the true left by the round before would satisfy the check at the
    // end.
    call->awaiting_answer = false;
    auto ours = sip_reoffer_answer(*call, request("INVITE", {}));
    ASSERT_TRUE(ours);
    EXPECT_NE(ours->find("m=audio " + std::to_string(port) + " RTP/AVP " + c.formats + "\r\n"), std::string::npos)
        << *ours;
    for (Codec codec : c.codecs) {
      EXPECT_NE(ours->find("a=rtpmap:" + std::to_string(sdp_codec_static_type(codec)) + " " +
                           std::string(sdp_codec_name(codec)) + "/8000\r\n"),
                std::string::npos)
          << *ours;
    }
    EXPECT_TRUE(call->awaiting_answer.load());
  }
  // An offer in the re-INVITE is answered with the one codec chosen.
  call->config.codecs = {Codec::pcmu, Codec::pcma};
  auto answer = sip_reoffer_answer(*call, request("INVITE", {}, offer("127.0.0.1", "0 8", "")));
  // The CRLF right after the 0 matters: a list such as "0 8" would not match.
  EXPECT_NE(answer->find("RTP/AVP 0\r\n"), std::string::npos) << *answer;
}

TEST_F(InDialog, NotifiesOfOurRefer) {
  struct Case {
    std::string event, state, body;
    bool done;
  };
  // The event is matched without its parameters and in any letter case. A 180 leaves the transfer
  // open, a final status ends it whether 200 or 503, and a terminated subscription ends it even
  // with an empty body. Another event package changes nothing, whatever its state and body say.
  const std::vector<Case> cases = {
      {"refer;id=3", "active;expires=60", "SIP/2.0 180 Ringing\r\n", false},
      {"presence", "terminated", "SIP/2.0 200 OK\r\n", false},
      {"refer", "active", "SIP/2.0 200 OK\r\n", true},
      {"refer", "terminated;reason=noresource", "", true},
      {"REFER", "active", "SIP/2.0 503 Service Unavailable\r\n", true},
  };
  for (const auto& c : cases) {
    call->transfer_done = false;
    sip_refer_notify_handle(*call, request("NOTIFY", {{"Event", c.event}, {"Subscription-State", c.state},
                                                      {"Content-Type", "message/sipfrag"}}, c.body));
    EXPECT_EQ(call->transfer_done.load(), c.done) << c.event << " / " << c.state << " / " << c.body;
  }
}

TEST_F(InDialog, InfoDigitsByMode) {
  const auto info = request("INFO", {{"Content-Type", "application/dtmf-relay"}}, "Signal=5\r\nDuration=160\r\n");
  call->config.dtmf_mode = DtmfMode::both;
  sip_info_dtmf(*call, info);
  EXPECT_EQ(digits(), std::vector<std::string>{"5"});
  call->config.dtmf_mode = DtmfMode::rfc4733;
  sip_info_dtmf(*call, info);
  // In this mode the digit in the INFO is ignored. The earlier "5" can't show up here, as the
  // previous digits() call emptied the inbox.
  EXPECT_TRUE(digits().empty());
  call->config.dtmf_mode = DtmfMode::info;
  // With application/dtmf the whole body is the digit, trimmed of spaces; with dtmf-relay it is
  // taken from the Signal line.
  sip_info_dtmf(*call, request("INFO", {{"Content-Type", "application/dtmf"}}, " # "));
  EXPECT_EQ(digits(), std::vector<std::string>{"#"});
}

TEST_F(InDialog, TransferAbilityAndTarget) {
  call->config.transfer_mode = TransferMode::rest_twilio;
  EXPECT_FALSE(call->can_transfer());
  // This mode needs the parent call's SID, here in Twilio's form of "CA" and 32 characters.
  // Setting the mode to none refuses a transfer even with the SID present.
  call->parent_sid = "CA" + std::string(32, 'a');
  EXPECT_TRUE(call->can_transfer());
  call->config.transfer_mode = TransferMode::none;
  EXPECT_FALSE(call->can_transfer());
  call->config.transfer_mode = TransferMode::refer;
  EXPECT_TRUE(call->can_transfer());
  EXPECT_EQ(sip_refer_target(" +40721000111 ", "pbx.example").value(), "sip:+40721000111@pbx.example");
  // A target may not contain characters that would end the URI or add parameters, may not be
  // empty, and may not name a host itself, since the domain comes from the second argument.
  for (const char* bad : {"+4072 1>;x", "sip:a@b", "", "100@evil.example"}) {
    auto r = sip_refer_target(bad, "pbx.example");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "invalid_input");
    // rfind with position 0 is a prefix test, so the text after the prefix is left open.
    EXPECT_EQ(r.error().message.rfind("Număr de transfer invalid: ", 0), 0u) << r.error().message;
  }
}

}  // namespace
}  // namespace corvane::sip
