// SIP core figures, printed one per line:
//   parse_invite_us=  reading a 1 KiB INVITE with SDP (target ≤ 5)
//   digest_us=        one MD5 digest answer with qop auth
//   register_rtt_ms=  REGISTER, 401, REGISTER, 200 against an in-process
//                     loopback registrar (target ≤ 1)
//   options_per_s=    OPTIONS answered per second by one running user agent
//                     (its endpoint and request loop on a loopback UDP
//                     socket), fed by a plain socket that keeps 64 requests
//                     in flight (target ≥ 20,000)
//   keepalive_ping_per_s=  OPTIONS keep-alive pings per second that one
//                     user agent sends and sees answered, 64 at a time
//   refusal_first_us= / refusal_last_us=  one refused call's bookkeeping
//                     (log throttle, recent sources, the status's pick) for
//                     the first 1,000 and the last 1,000 of 80,000 distinct
//                     sources: the two stay alike
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"
#include "telephony/sip/stack/digest.hpp"
#include "telephony/sip/stack/registration.hpp"
#include "telephony/sip/ua/keepalive.hpp"
#include "telephony/sip/ua/request_loop.hpp"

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

// A running user agent's request side (endpoint, dialog layer, request
// loop) on a loopback UDP socket; a plain blocking socket on its own thread
// sends OPTIONS, each with a branch and Call-ID of its own, and keeps
// `window` of them unanswered at any time. Returns answers per second.
double options_answered_per_s(runtime::Runtime& rt, std::chrono::milliseconds span, int window) {
  auto bound = sip_udp_bind(rt.io().get_executor(), asio::ip::make_address("127.0.0.1"), 0);
  auto transport = std::get<std::shared_ptr<corvane::sip::stack::SipTransport>>(bound);
  auto endpoint = SipEndpoint::create(rt.io(), runtime::system_clock(), runtime::CancelToken(), transport, {});
  auto dialogs = SipDialogLayer::create(endpoint);
  auto contact = std::make_shared<sip::SipContactCell>(
      std::get<SipUri>(sip_uri_parse("sip:100@" + transport->local().text())));
  sip::SipUaEnv env;
  env.io = &rt.io();
  env.clock = &runtime::system_clock();
  env.events = [](std::string_view, json::Value) {};
  sip::SipUaAccount account;
  account.id = "bench";
  account.label = "bench";
  account.config.server = "127.0.0.1";
  auto ua = std::make_shared<sip::SipUaShared>(account, env);
  auto incoming = endpoint->take_incoming();
  auto [states_tx, states_rx] = dialogs->state_channel();
  auto serve = rt.spawn(sip::sip_endpoint_serve_task(endpoint));
  auto loop = rt.spawn(sip::sip_request_loop(ua, std::move(*incoming), dialogs, contact, std::move(states_tx)));

  asio::io_context own;
  asio::ip::udp::socket peer(own, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const asio::ip::udp::endpoint ua_at(asio::ip::make_address("127.0.0.1"), transport->local().port);
  const std::string peer_at = std::to_string(peer.local_endpoint().port());
  timeval tv{0, 200000};  // a lost datagram refills the window after 200 ms
  ::setsockopt(peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::uint64_t sent = 0;
  auto send_one = [&] {
    const std::string n = std::to_string(++sent);
    const std::string wire = "OPTIONS sip:100@127.0.0.1 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:" + peer_at + ";rport;branch=z9hG4bKbench" + n + "\r\n"
                             "Max-Forwards: 70\r\n"
                             "From: <sip:bench@127.0.0.1>;tag=b" + n + "\r\n"
                             "To: <sip:100@127.0.0.1>\r\n"
                             "Call-ID: bench-" + n + "@127.0.0.1\r\n"
                             "CSeq: 1 OPTIONS\r\n"
                             "Accept: application/sdp\r\n"
                             "Content-Length: 0\r\n\r\n";
    boost::system::error_code ec;
    peer.send_to(asio::buffer(wire), ua_at, 0, ec);
  };
  std::uint64_t answered = 0;
  std::string buf(65536, '\0');
  // A short warm-up, then the measured span.
  for (int i = 0; i < window; ++i) send_one();
  const auto warm_end = Clock::now() + std::chrono::milliseconds(200);
  Clock::time_point start{}, end{};
  bool measuring = false;
  for (;;) {
    const auto now = Clock::now();
    if (!measuring && now >= warm_end) {
      measuring = true;
      start = now;
      answered = 0;
    }
    if (measuring && now - start >= span) {
      end = now;
      break;
    }
    asio::ip::udp::endpoint from;
    boost::system::error_code ec;
    std::size_t n = peer.receive_from(asio::buffer(buf), from, 0, ec);
    if (ec) {
      for (int i = 0; i < window; ++i) send_one();  // timed out: the window was lost
      continue;
    }
    if (std::string_view(buf.data(), n).starts_with("SIP/2.0 200 ")) ++answered;
    send_one();
  }
  loop.abort();
  endpoint->shutdown();
  serve.abort();
  return double(answered) / std::chrono::duration<double>(end - start).count();
}

}  // namespace

// The mean cost of SipTrustedSources::refuse over the refusals [from, to)
// of a scan from 80,000 distinct addresses.
std::pair<double, double> refusal_costs_us() {
  runtime::Clock& clock = runtime::system_clock();
  sip::SipTrustedSources sources(clock);
  constexpr std::uint32_t kScan = 80000, kSpan = 1000;
  std::size_t shown = 0;
  auto cost = [&](std::uint32_t from, std::uint32_t to) {
    const auto start = Clock::now();
    for (std::uint32_t n = from; n < to; ++n) {
      shown += sources.refuse(asio::ip::address_v4((127u << 24) | n)).show.has_value();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / (to - from);
  };
  const double first = cost(0, kSpan);
  cost(kSpan, kScan - kSpan);
  const double last = cost(kScan - kSpan, kScan);
  // Within the minute the warning changes once, at the first refusal.
  if (shown != 1) std::fprintf(stderr, "warnings changed: %zu in a scan of %u\n", shown, kScan);
  return {first, last};
}

// bench_sip_core [--only parse|digest|register|options|ping|refusal] [--seconds S]:
// one figure alone (for a profiler), and the span of the two rate figures.
int main(int argc, char** argv) {
  std::string only;
  double span_s = 1.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--only") only = argv[i + 1];
    if (std::string_view(argv[i]) == "--seconds") span_s = std::atof(argv[i + 1]);
  }
  auto wanted = [&](std::string_view name) { return only.empty() || only == name; };
  const auto span = std::chrono::milliseconds(std::int64_t(span_s * 1000));
  std::size_t sink = 1;

  // Reading an INVITE.
  const std::string invite = invite_1k();
  if (wanted("parse")) {
    const double parse_us = per_call_us(50000, [&] {
      auto p = sip_parse_datagram(invite);
      sink += std::get<SipMessage>(p).headers.size();
    });
    std::printf("parse_invite_us=%.3f\n", parse_us);
  }

  // One digest answer.
  DigestChallenge ch{"corvane.test", "dcd98b7102dd2f0e8b11d0f600bfb0c093", std::string("5ccc069c403ebaf9f0171e9517f40e41"),
                     DigestAlgorithm::md5, true, false};
  if (wanted("digest")) {
    const double digest_us = per_call_us(50000, [&] {
      sink += digest_authorization(ch, {"100", "pw100"}, "REGISTER", "sip:corvane.test", "0a4f113b", "00000001").size();
    });
    std::printf("digest_us=%.3f\n", digest_us);
  }

  // Refused calls from a scan of many sources.
  if (wanted("refusal")) {
    const auto [first, last] = refusal_costs_us();
    std::printf("refusal_first_us=%.3f\nrefusal_last_us=%.3f\n", first, last);
  }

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
  const int registers = wanted("register") ? 500 : 1;
  const auto reg_start = Clock::now();
  for (int i = 0; i < registers; ++i) {
    auto out = rt.block_on(client.register_once(600));
    if (!out.response || out.response->status != 200) {
      std::fprintf(stderr, "REGISTER failed\n");
      return 1;
    }
  }
  if (wanted("register")) {
    std::printf("register_rtt_ms=%.4f\n",
                std::chrono::duration<double, std::milli>(Clock::now() - reg_start).count() / registers);
  }

  // OPTIONS answered by one user agent.
  if (wanted("options")) std::printf("options_per_s=%.0f\n", options_answered_per_s(rt, span, 64));

  // OPTIONS pings from one user agent, 64 in flight.
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::vector<runtime::JoinHandle<void>> pingers;
  for (int i = 0; i < (wanted("ping") ? 64 : 0); ++i) {
    pingers.push_back(rt.spawn([](std::shared_ptr<SipEndpoint> ep, SipUri uri, std::atomic<std::uint64_t>& done,
                                  std::atomic<bool>& stop) -> asio::awaitable<void> {
      while (!stop.load()) {
        auto r = co_await sip::sip_keepalive_ping(ep, uri, "100");
        if (!r.failure) done.fetch_add(1);
      }
    }(endpoint, registrar_uri, done, stop)));
  }
  const auto ping_start = Clock::now();
  if (wanted("ping")) {
    std::this_thread::sleep_for(span);
    stop.store(true);
    const double seconds = std::chrono::duration<double>(Clock::now() - ping_start).count();
    std::printf("keepalive_ping_per_s=%.0f\n", double(done.load()) / seconds);
  }
  for (auto& p : pingers) p.abort();
  pingers.clear();
  endpoint->shutdown();
  server.close();
  serve.abort();
  serving.abort();
  return sink == 0 ? 1 : 0;
}
