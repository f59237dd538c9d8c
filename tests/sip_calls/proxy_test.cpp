// Calls through kamailio (tests/peers/kamailio) to a user agent registered
// there with its whole registration loop, over UDP, TCP and TLS (the
// certificate checked against the peers' test CA); the phone is sipp on UDP
// calling the proxy. The answers that make the dialog carry the proxy's
// Record-Route, the phone's ACK, re-INVITEs and BYE come back through the
// proxy, our own BYE follows the route set, and the answers to hold and
// resume carry our Contact. A challenge to our BYE in the registrar's realm
// is answered only on the way to the registrar.
#include "call_world.hpp"
#include "common/wait_until.hpp"

#include <thread>

namespace corvane::sip::calls_test {
namespace {

// A request of the phone inside the dialog, through the route set that the
// 200 OK gave (sipp sends every message to the proxy).
std::string routed(const std::string& method, int cseq, const std::string& headers = "",
                   const std::string& body = "") {
  const bool ack = method == "ACK";
  return std::string(ack ? "<send>" : "<send retrans=\"500\">") + "<![CDATA[\n\n" + method +
         " [next_url] SIP/2.0\n"
         "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
         "From: \"Ana\" <sip:+40733000111@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
         "[last_To:]\nCall-ID: [call_id]\nCSeq: " +
         std::to_string(cseq) + " " + method +
         "\n[routes]\n"
         "Contact: <sip:200@[local_ip]:[local_port]>\nMax-Forwards: 70\n" +
         headers + "Content-Length: [len]\n\n" + body + "\n]]></send>\n";
}

// A check of a received message: `regexp` found in the header `header`
// (e.g. "Contact:"), or in the body when `header` is empty.
std::string must_have(const std::string& pattern, const std::string& header = "") {
  std::string regexp;  // as an XML attribute
  for (char ch : pattern) {
    if (ch == '<') {
      regexp += "&lt;";
    } else if (ch == '>') {
      regexp += "&gt;";
    } else {
      regexp += ch;
    }
  }
  if (header.empty()) {
    return "<ereg regexp=\"" + regexp + "\" search_in=\"body\" check_it=\"true\" assign_to=\"chk\"/>";
  }
  return "<ereg regexp=\"" + regexp + "\" search_in=\"hdr\" header=\"" + header +
         "\" check_it=\"true\" assign_to=\"chk\"/>";
}

// The INVITE to the proxy and the answers that make the dialog: 180 and
// 200 both carry the proxy's Record-Route, the 200 our `contact`.
std::string answered_through_proxy(const std::string& contact) {
  return sipp_invite(sipp_pcmu()) + "<recv response=\"100\" optional=\"true\"/>\n" +
         "<recv response=\"180\"><action>" + must_have(";lr", "Record-Route:") + "</action></recv>\n" +
         "<recv response=\"200\" rrs=\"true\"><action>" + must_have(";lr", "Record-Route:") +
         must_have(contact, "Contact:") + "</action></recv>\n" + routed("ACK", 1);
}

class ProxyCalls : public ::testing::Test {
 protected:
  void SetUp() override { w.number("*"); }

  bool register_over(SipTransport transport) {
    return w.start_registered(
        [&](SipConfig& c) {
          c.transport = transport;
          c.port = transport == SipTransport::udp   ? kamailio.udp
                   : transport == SipTransport::tcp ? kamailio.tcp
                                                    : kamailio.tls;
          c.tls_verify = true;
          c.keepalive = false;
        },
        "pw100", kamailio.ca_file());
  }
  // Lines of the proxy's log holding `part`.
  std::size_t proxy_logged(const std::string& part) {
    const std::string text = kamailio.log();
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  peers::Kamailio kamailio;
  CallWorld w;
};

// Registered over TCP or TLS, the user agent gets the proxy's INVITE on the
// connection it registered on and answers it there: the registrar holds a
// Contact with its transport (a sip: URI over TLS too), not one that sends
// the call over UDP to a stream port.
TEST_F(ProxyCalls, CallsOverTcpAndTlsAreAnswered) {
  struct Case {
    SipTransport transport;
    std::string contact;  // what the 200 OK names, as a regular expression
  };
  const Case cases[] = {
      {SipTransport::tcp, "<sip:100@127\\.0\\.0\\.1:[0-9]+;transport=tcp"},
      {SipTransport::tls, "<sip:100@127\\.0\\.0\\.1:[0-9]+;transport=tls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.transport));
    log::Capture cap;
    const std::size_t byes = proxy_logged("relay: BYE loose-routed");
    ASSERT_TRUE(register_over(c.transport)) << sip_status_snapshot(*w.ua).error.value_or("") << kamailio.log();
    const std::string scenario = sipp_scenario(answered_through_proxy(c.contact) + "<pause milliseconds=\"200\"/>\n" +
                                               routed("BYE", 2) + "<recv response=\"200\"/>\n");
    SippCall call(scenario, kamailio.udp, "100");
    run_ok(call);
    EXPECT_EQ(logged(cap, ", PCMU, SIP)"), 1u);
    EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:ended", "caller_hangup") == 1; }));
    EXPECT_TRUE(CallWorld::eventually([&] { return w.calls() == 0; }));
    EXPECT_EQ(proxy_logged("relay: BYE loose-routed"), byes + 1) << kamailio.log();
    w.stop();
    std::lock_guard lock(w.mu);
    w.events.clear();
  }
}

// Over UDP the phone's ACKs and re-INVITEs (hold, then resume) follow the
// route set through the proxy and are answered with our Contact; then the
// agent's side hangs up and its BYE reaches the phone through the proxy.
TEST_F(ProxyCalls, InDialogRequestsBothWaysPassThroughTheProxy) {
  ASSERT_TRUE(register_over(SipTransport::udp)) << kamailio.log();
  const std::string contact = "<sip:100@127\\.0\\.0\\.1:" + std::to_string(w.port()) + ">";
  const std::string hold = sipp_sdp("0", "RTP/AVP", "a=rtpmap:0 PCMU/8000\na=sendonly\n");
  const std::string resume = sipp_sdp("0", "RTP/AVP", "a=rtpmap:0 PCMU/8000\na=sendrecv\n");
  const std::string via_proxy = "SIP/2\\.0/UDP 127\\.0\\.0\\.1:" + std::to_string(kamailio.udp) + ";";
  const std::string scenario = sipp_scenario(
      answered_through_proxy(contact) + routed("INVITE", 2, "Content-Type: application/sdp\n", hold) +
      "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"200\"><action>" + must_have("a=recvonly") +
      must_have(contact, "Contact:") + "</action></recv>\n" + routed("ACK", 2) +
      routed("INVITE", 3, "Content-Type: application/sdp\n", resume) +
      "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"200\"><action>" + must_have("a=sendrecv") +
      must_have(contact, "Contact:") + "</action></recv>\n" + routed("ACK", 3) +
      "<recv request=\"BYE\" timeout=\"50000\"><action>" + must_have(via_proxy, "Via:") + "</action></recv>\n" +
      sipp_ok_200());
  SippCall call(scenario, kamailio.udp, "100");

  std::shared_ptr<SipCallHandle> handle;
  ASSERT_TRUE(CallWorld::eventually([&] {
    handle = w.only_call();
    return handle && handle->sdp_version.load() == 3;
  })) << call.errors() << call.output();
  handle->end(CallStatus::hangup, "");
  // The hang-up lets the (empty) queue play out and waits 200 ms more.
  EXPECT_TRUE(testing::wait_until([&] {
    if (handle->bye_sent.load()) return true;
    w.clock.advance(20ms);
    return false;
  }, 20s, 1ms));
  run_ok(call);
  EXPECT_TRUE(CallWorld::eventually([&] { return w.calls() == 0; }));
  const std::string our_side = "from 127.0.0.1:" + std::to_string(w.port()) + " ";
  EXPECT_EQ(proxy_logged("relay: ACK loose-routed"), 3u) << kamailio.log();
  EXPECT_EQ(proxy_logged("relay: INVITE loose-routed"), 2u) << kamailio.log();
  EXPECT_EQ(proxy_logged("relay: BYE loose-routed " + our_side), 1u) << kamailio.log();
  EXPECT_EQ(proxy_logged("without a route"), 0u) << kamailio.log();
}

// A registrar whose name has two addresses (an SBC pool): its call from the
// second one, to a Request-URI without our token (as providers that rewrite
// it send), is answered; a stranger's is still refused.
TEST_F(ProxyCalls, ACallFromTheRegistrarsOtherAddressIsAnswered) {
  peers::DnsServer dns("pbx.test. 60 IN A 127.0.0.1\npbx.test. 60 IN A 127.0.0.3\n");
  dns.point_lookups_here();
  ASSERT_TRUE(w.start_registered(
      [&](SipConfig& c) {
        c.server = "pbx.test";
        c.port = kamailio.udp;
        c.keepalive = false;
      },
      "pw100"))
      << sip_status_snapshot(*w.ua).error.value_or("") << kamailio.log();
  {
    SippCall call(sipp_answered_then_caller_bye(), w.port(), "100", "127.0.0.3");
    run_ok(call);
  }
  EXPECT_TRUE(CallWorld::eventually([&] { return w.event_count("call:ended", "caller_hangup") == 1; }));
  SippCall stranger(sipp_refused(403, sipp_pcmu()), w.port(), "100", "127.0.0.2");
  run_ok(stranger);
}

// A BYE of ours challenged in the registrar's own realm (kamailio's
// corvane.test) gets the account's digest only on its way to the account's
// server: through the registrar's Record-Route, or straight to the other
// address of the registrar's name; a phone that called us directly (it holds
// our Contact's token) gets the 407 taken as final, and one line in the log.
TEST(ProxyChallenges, AByeInOurRealmIsAnsweredOnlyOnTheWayToOurServer) {
  peers::Kamailio kamailio;
  peers::DnsServer dns("pbx.test. 60 IN A 127.0.0.1\npbx.test. 60 IN A 127.0.0.3\n");
  dns.point_lookups_here();
  struct Case {
    const char* name;
    std::string server;      // the account's registrar
    const char* phone;       // the caller's address
    bool through_registrar;  // it calls the registrar, else our own address
    bool token;              // its Request-URI carries our Contact's token
    int bye_status;
  };
  const Case cases[] = {
      {"through the registrar", "127.0.0.1", "127.0.0.2", true, false, 200},
      {"from the registrar's other address", "pbx.test", "127.0.0.3", false, false, 200},
      {"straight from a phone", "127.0.0.1", "127.0.0.2", false, true, 407},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture cap;
    CallWorld w;
    w.number("*");
    ASSERT_TRUE(w.start_registered(
        [&](SipConfig& s) {
          s.server = c.server;
          s.port = kamailio.udp;
          s.keepalive = false;
        },
        "pw100"))
        << sip_status_snapshot(*w.ua).error.value_or("") << kamailio.log();
    const bool answered = c.bye_status == 200;
    const std::string challenged = "<recv request=\"BYE\" timeout=\"50000\"/>\n" +
                                   sipp_challenge_407("n1", "corvane.test") +
                                   (answered ? sipp_answered_407("BYE", "2", "n1", "", "corvane\\.test") + sipp_ok_200() : "");
    const std::string answered_call =
        c.through_registrar
            ? answered_through_proxy("<sip:100@127\\.0\\.0\\.1:[0-9]+")
            : sipp_invite(sipp_pcmu(), "", c.token ? ";rinstance=" + w.ua->contact_token : "") +
                  "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\"/>\n" +
                  "<recv response=\"200\" rrs=\"true\"/>\n" + sipp_ack();
    SippCall caller(sipp_scenario(answered_call + challenged), c.through_registrar ? kamailio.udp : w.port(), "100",
                    c.phone);
    auto call = w.confirmed_call();
    ASSERT_TRUE(call) << caller.output() << caller.errors() << kamailio.log();
    // Bounded: a second BYE that nobody answers would wait for timer F,
    // which the world's clock never reaches.
    auto sending = w.rt.spawn(call->dialog->bye());
    ASSERT_TRUE(CallWorld::eventually([&] { return sending.is_finished(); }))
        << "no final answer to our BYE\n" << caller.errors() << kamailio.log();
    auto bye = sending.wait();
    ASSERT_TRUE(std::holds_alternative<int>(bye)) << std::get<std::string>(bye);
    EXPECT_EQ(std::get<int>(bye), c.bye_status) << caller.errors() << kamailio.log();
    run_ok(caller);
    EXPECT_EQ(logged(cap, "care nu e serverul nostru; nu răspundem cu parola"), answered ? 0u : 1u);
    call->end(CallStatus::hangup, "");
  }
}

}  // namespace
}  // namespace corvane::sip::calls_test
