// SIP core figures, printed one per line:
//   parse_invite_us=  reading a 1 KiB INVITE with SDP (target ≤ 5)
//   digest_us=        one MD5 digest answer with qop auth
//   register_rtt_ms=  REGISTER, 401, REGISTER, 200 against an in-process
//                     loopback registrar (target ≤ 1)
//   options_per_s=    OPTIONS answered per second for one user agent
//                     (target ≥ 20,000)
#include <atomic>
#include <chrono>
#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"
#include "telephony/sip/stack/digest.hpp"
#include "telephony/sip/stack/registration.hpp"
#include "telephony/sip/ua/keepalive.hpp"

namespace asio = boost::asio;
using namespace corvane;
using namespace corvane::sip::stack;
using Clock = std::chrono::steady_clock;

namespace {

std::string invite_1k() {
  std::string sdp =
      "v=0\r\no=- 3917250000 3917250000 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
      "m=audio 40000 RTP/AVP 9 0 8 101\r\na=rtpmap:9 G722/8000\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
      "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\na=ptime:20\r\na=sendrecv\r\n";
  std::string head =
      "INVITE sip:100@192.0.2.20:5060;transport=udp SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-524287-1---4b8bd1a1f0b1c8d2;rport\r\n"
      "Max-Forwards: 69\r\nRecord-Route: <sip:192.0.2.10;lr;ftag=as5f2a3c1e>\r\n"
      "From: \"Ana Popescu\" <sip:+40721000111@pbx.example.test>;tag=as5f2a3c1e\r\n"
      "To: <sip:+40310000222@pbx.example.test>\r\nContact: <sip:+40721000111@192.0.2.10:5060>\r\n"
      "Call-ID: 3c26700f6a1b2e4d5c7a8b9c0d1e2f3a@192.0.2.10\r\nCSeq: 102 INVITE\r\n"
      "User-Agent: Asterisk PBX 20.5.0\r\nDate: Fri, 18 Dec 2026 05:00:00 GMT\r\n"
      "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, SUBSCRIBE, NOTIFY, INFO, PUBLISH, MESSAGE\r\n"
      "Supported: replaces, timer\r\nX-Corvane-To: +40310000222\r\nX-Corvane-From: +40721000111\r\n"
      "P-Asserted-Identity: \"Ana Popescu\" <sip:+40721000111@pbx.example.test>\r\n"
      "Content-Type: application/sdp\r\n";
  std::string m = head + "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  while (m.size() < 1024) m.insert(m.find("Content-Type"), "X-Pad: " + std::string(40, 'p') + "\r\n");
  return m;
}

template <class F>
double per_call_us(int n, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

// A registrar on loopback: REGISTER without credentials gets 401, with them
// 200; OPTIONS gets 200.
asio::awaitable<void> registrar(asio::ip::udp::socket& socket) {
  std::string buf(65536, '\0');
  for (;;) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto parsed = sip_parse_datagram(std::string_view(buf.data(), n));
    auto* m = std::get_if<SipMessage>(&parsed);
    if (!m || !m->request) continue;
    SipMessage r;
    r.request = false;
    r.status = 200;
    r.reason = "OK";
    r.add_header("Via", std::string(*m->header("Via")) + ";received=127.0.0.1");
    r.add_header("From", std::string(*m->header("From")));
    r.add_header("To", std::string(*m->header("To")) + ";tag=r");
    r.add_header("Call-ID", std::string(*m->header("Call-ID")));
    r.add_header("CSeq", std::string(*m->header("CSeq")));
    if (m->method == "REGISTER") {
      if (!m->header("Authorization")) {
        r.status = 401;
        r.reason = "Unauthorized";
        r.add_header("WWW-Authenticate", "Digest realm=\"bench\", nonce=\"abc123\", qop=\"auth\"");
      } else if (auto c = m->header("Contact")) {
        r.add_header("Contact", std::string(*c) + ";expires=600");
      }
    }
    std::string wire = sip_serialize(r);
    co_await socket.async_send_to(asio::buffer(wire), from, asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace

int main() {
  // Reading an INVITE.
  const std::string invite = invite_1k();
  std::size_t sink = 0;
  const double parse_us = per_call_us(50000, [&] {
    auto p = sip_parse_datagram(invite);
    sink += std::get<SipMessage>(p).headers.size();
  });
  std::printf("parse_invite_us=%.3f\n", parse_us);

  // One digest answer.
  DigestChallenge ch{"corvane.test", "dcd98b7102dd2f0e8b11d0f600bfb0c093", std::string("5ccc069c403ebaf9f0171e9517f40e41"),
                     DigestAlgorithm::md5, true, false};
  const double digest_us = per_call_us(50000, [&] {
    sink += digest_authorization(ch, {"100", "pw100"}, "REGISTER", "sip:corvane.test", "0a4f113b", "00000001").size();
  });
  std::printf("digest_us=%.3f\n", digest_us);

  runtime::Runtime rt;
  asio::ip::udp::socket server(rt.io(), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = server.local_endpoint().port();
  auto serving = rt.spawn(registrar(server));
  auto bound = sip_udp_bind(rt.io().get_executor(), asio::ip::make_address("127.0.0.1"), 0);
  auto transport = std::get<std::shared_ptr<corvane::sip::stack::SipTransport>>(bound);
  SipEndpointOptions options;
  options.outbound = SipAddress{asio::ip::make_address("127.0.0.1"), port};
  auto endpoint = SipEndpoint::create(rt.io(), runtime::system_clock(), runtime::CancelToken(), transport, options);
  auto serve = rt.spawn([](std::shared_ptr<SipEndpoint> ep) -> asio::awaitable<void> { co_await ep->serve(); }(endpoint));

  // REGISTER with its challenge, one after another.
  auto registrar_uri = std::get<SipUri>(sip_uri_parse("sip:127.0.0.1:" + std::to_string(port)));
  SipRegistration client(endpoint, registrar_uri, {"100", "pw100", std::nullopt, std::nullopt});
  client.set_contact("sip:100@" + transport->local().text());
  const int registers = 500;
  const auto reg_start = Clock::now();
  for (int i = 0; i < registers; ++i) {
    auto out = rt.block_on(client.register_once(600));
    if (!out.response || out.response->status != 200) {
      std::fprintf(stderr, "REGISTER failed\n");
      return 1;
    }
  }
  std::printf("register_rtt_ms=%.4f\n",
              std::chrono::duration<double, std::milli>(Clock::now() - reg_start).count() / registers);

  // OPTIONS from one user agent, 64 in flight, for one second.
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::vector<runtime::JoinHandle<void>> pingers;
  for (int i = 0; i < 64; ++i) {
    pingers.push_back(rt.spawn([](std::shared_ptr<SipEndpoint> ep, SipUri uri, std::atomic<std::uint64_t>& done,
                                  std::atomic<bool>& stop) -> asio::awaitable<void> {
      while (!stop.load()) {
        auto r = co_await sip::sip_keepalive_ping(ep, uri, "100");
        if (!r) done.fetch_add(1);
      }
    }(endpoint, registrar_uri, done, stop)));
  }
  const auto ping_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stop.store(true);
  const double seconds = std::chrono::duration<double>(Clock::now() - ping_start).count();
  std::printf("options_per_s=%.0f\n", double(done.load()) / seconds);
  for (auto& p : pingers) p.abort();
  pingers.clear();
  endpoint->shutdown();
  server.close();
  serve.abort();
  serving.abort();
  return sink == 0 ? 1 : 0;
}
