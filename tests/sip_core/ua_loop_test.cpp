// The running user agent on a fake transport and the manual clock: the
// request loop's answers outside dialogs (and the 403 for new calls from a
// source that is not the registrar), the keep-alive ping, and the
// registration loop's schedule (Min-Expires, refusals, no answer, refresh,
// keep-alive failures, pause, stop with calls).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "fake_transport.hpp"
#include "clock_steps.hpp"
#include "runtime/runtime.hpp"
#include "engine/session/session.hpp"
#include "base/log.hpp"
#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/ua/keepalive.hpp"
#include "telephony/sip/ua/register_loop.hpp"
#include "telephony/sip/ua/request_loop.hpp"

namespace corvane::sip {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using stack::SipMessage;
using stack::sip_testing::FakeTransport;

// The answer of a scripted peer to one request: status and extra headers;
// status 0 sends nothing.
struct Answer {
  int status = 200;
  std::vector<stack::SipHeader> headers;
  std::string received = "127.0.0.1";  // where the peer says it saw us ("": not said)
  std::uint16_t rport = 5099;          // 0: not filled in
};

std::string response_to(const SipMessage& req, const Answer& a) {
  SipMessage r;
  r.request = false;
  r.status = a.status;
  r.reason = std::string(stack::sip_reason_phrase(a.status));
  std::string via(req.header("Via").value_or(""));
  if (auto at = via.find(";rport;"); at != std::string::npos && a.rport)
    via.replace(at, 7, ";rport=" + std::to_string(a.rport) + ";");
  r.add_header("Via", a.received.empty() ? via : via + ";received=" + a.received);
  r.add_header("From", std::string(req.header("From").value_or("")));
  r.add_header("To", std::string(req.header("To").value_or("")) + ";tag=srv");
  r.add_header("Call-ID", std::string(req.header("Call-ID").value_or("")));
  r.add_header("CSeq", std::string(req.header("CSeq").value_or("")));
  for (const auto& h : a.headers) r.headers.push_back(h);
  return stack::sip_serialize(r);
}

// A session's mailbox: what the call code posted to it, in order.
struct Engine {
  Engine() {
    auto [tx, r] = runtime::unbounded_channel<engine::MailboxItem>();
    rx = std::move(r);
    inbox = std::make_shared<engine::SessionInbox>(std::move(tx));
  }
  std::vector<engine::TransportMessage> got() {
    std::vector<engine::TransportMessage> out;
    for (auto item = rx.try_recv(); item.has_item(); item = rx.try_recv()) {
      if (auto* m = std::get_if<engine::TransportMessage>(&*item.item)) out.push_back(*m);
    }
    return out;
  }
  runtime::Receiver<engine::MailboxItem> rx;
  std::shared_ptr<engine::SessionInbox> inbox;
};

class UaLoop : public ::testing::Test {
 protected:
  UaLoop() : rt_({.clock = &clock_}) {}

  void build(stack::SipProto proto = stack::SipProto::udp) {
    connection(proto, 5099);
    SipUaEnv env;
    env.io = &rt_.io();
    env.clock = &clock_;
    env.events = [this](std::string_view name, json::Value) {
      ++published_;
      if (name == "sip:status") ++status_events_;
    };
    env.dialog_task = [this](stack::SipDialogStateReceiver rx, std::shared_ptr<SipUaShared>,
                             std::shared_ptr<stack::SipDialogLayer>) -> asio::awaitable<void> {
      for (;;) {
        auto s = co_await rx.recv();
        if (!s) co_return;
        std::lock_guard lock(mu_);
        states_.push_back(s->kind);
      }
    };
    SipUaAccount account;
    account.id = "a1";
    account.label = "Birou";
    account.password = "pw100";
    account.config.server = "127.0.0.1";
    account.config.port = 5080;
    account.config.username = "100";
    account.config.keepalive = false;
    account.config.keepalive_interval_s = 3600;
    account.config.transport = proto == stack::SipProto::udp ? SipTransport::udp : SipTransport::tcp;
    ua_ = std::make_shared<SipUaShared>(account, env);
    start_ = clock_.now();
  }
  // The transport, endpoint, dialogs and Contact of one connection from
  // 127.0.0.1:`port` (the user agent's record stays).
  void connection(stack::SipProto proto, std::uint16_t port) {
    const stack::SipAddress local{asio::ip::make_address("127.0.0.1"), port};
    transport_ = std::make_shared<FakeTransport>(clock_, proto, local);
    stack::SipEndpointOptions o;
    o.outbound = stack::SipAddress{asio::ip::make_address("127.0.0.1"), 5080};
    ep_ = stack::SipEndpoint::create(rt_.io(), clock_, attempt_, transport_, o);
    dialogs_ = stack::SipDialogLayer::create(ep_);
    contact_ = std::make_shared<SipContactCell>(
        std::get<stack::SipUri>(stack::sip_uri_parse("sip:100@" + local.text())));
  }
  void TearDown() override {
    loop_.abort();
    if (ep_) ep_->shutdown();
  }

  // The registrar answers REGISTERs from `script` in turn (the last one
  // forever), OPTIONS with `options`.
  void registrar(std::vector<Answer> script, Answer options = {405, {}}) {
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    transport_->set_peer([this, script, options, state](const std::string& wire) {
      auto parsed = stack::sip_parse_datagram(wire);
      auto* m = std::get_if<SipMessage>(&parsed);
      if (!m || !m->request) return;
      Answer a = options;
      if (m->method == "REGISTER") {
        std::lock_guard lock(state->first);
        a = script[std::min(state->second++, script.size() - 1)];
      }
      if (a.status) transport_->inject(response_to(*m, a));
    });
  }
  // The endpoint's service and the request loop alone, the registrar at
  // 127.0.0.1 trusted; the dialog states they report.
  struct RequestSide {
    runtime::JoinHandle<void> serve, loop;
    stack::SipDialogStateReceiver states;
  };
  RequestSide request_side() {
    auto incoming = ep_->take_incoming();
    auto [tx, rx] = dialogs_->state_channel();
    ua_->trusted.add_registrar(asio::ip::make_address("127.0.0.1"));
    auto serve = rt_.spawn(sip_endpoint_serve_task(ep_));
    auto loop = rt_.spawn(sip_request_loop(ua_, std::move(*incoming), dialogs_, contact_, std::move(tx)));
    return {std::move(serve), std::move(loop), std::move(rx)};
  }
  void run(SipRegisterLimits limits = {}) {
    SipRegisterLoopArgs args{transport_->local(), ep_, dialogs_, contact_, attempt_,
                             asio::ip::make_address("127.0.0.1"), ua_, {asio::ip::make_address("127.0.0.1")}};
    loop_ = rt_.spawn(sip_register_loop(std::move(args), limits));
  }
  void armed(std::uint64_t n) { sip_testing::wait_armed(clock_, n); }
  void step(runtime::Duration d, std::uint64_t delta) { sip_testing::step(clock_, d, delta); }
  // Seconds from the start at which each REGISTER (by CSeq) was first sent, with its Expires.
  std::vector<std::pair<long, std::string>> registers() {
    std::vector<std::pair<long, std::string>> out;
    std::set<std::string> seen;
    for (auto& [at, wire] : transport_->sent()) {
      if (!wire.starts_with("REGISTER ")) continue;
      auto m = std::get<SipMessage>(stack::sip_parse_datagram(wire));
      std::string cseq(*m.header("CSeq"));
      if (!seen.insert(cseq).second) continue;
      out.emplace_back(long((at - start_) / 1s), std::string(m.header("Expires").value_or("")));
    }
    return out;
  }
  std::optional<std::string> result() { return loop_.wait(); }
  SipRegStatus status() { return sip_status_snapshot(*ua_); }

  runtime::ManualClock clock_;
  runtime::Runtime rt_;
  runtime::CancelToken attempt_;
  std::shared_ptr<FakeTransport> transport_;
  std::shared_ptr<stack::SipEndpoint> ep_;
  std::shared_ptr<stack::SipDialogLayer> dialogs_;
  std::shared_ptr<SipContactCell> contact_;
  std::shared_ptr<SipUaShared> ua_;
  runtime::JoinHandle<std::optional<std::string>> loop_;
  runtime::TimePoint start_;
  std::atomic<int> published_{0};
  std::atomic<int> status_events_{0};
  std::mutex mu_;
  std::vector<stack::SipDialogStateKind> states_;
};

Answer ok(std::string contact_expires = "600") {
  return {200, {{"Contact", "<sip:100@127.0.0.1:5099>;expires=" + contact_expires}}};
}

TEST_F(UaLoop, RequestsOutsideDialogs) {
  build();
  auto [serve, loop, rx] = request_side();
  auto request = [](const std::string& method, const std::string& branch, bool to_tag) {
    return method + " sip:100@127.0.0.1:5099 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bK" + branch +
           "\r\nFrom: <sip:200@127.0.0.1>;tag=f\r\nTo: <sip:100@127.0.0.1>" + (to_tag ? ";tag=gone" : "") +
           "\r\nCall-ID: " + branch + "\r\nCSeq: 1 " + method +
           "\r\nContact: <sip:200@127.0.0.1:5080>\r\nContent-Length: 0\r\n\r\n";
  };
  struct Case {
    std::string method;
    bool to_tag;
    std::string from_ip;
    std::string answer;  // first line of the answer
  };
  const std::vector<Case> cases = {
      {"ACK", false, "127.0.0.1", ""},  // never answered: the next case's answer comes first
      {"OPTIONS", false, "127.0.0.1", "SIP/2.0 200 OK"},
      {"BYE", false, "127.0.0.1", "SIP/2.0 481 Call/Transaction Does Not Exist"},
      {"INVITE", true, "127.0.0.1", "SIP/2.0 481 Call/Transaction Does Not Exist"},
      {"BYE", true, "127.0.0.1", "SIP/2.0 481 Call/Transaction Does Not Exist"},
      {"INFO", true, "127.0.0.1", "SIP/2.0 481 Call/Transaction Does Not Exist"},
      {"INFO", false, "127.0.0.1", "SIP/2.0 405 Method Not Allowed"},
      {"MESSAGE", false, "127.0.0.1", "SIP/2.0 405 Method Not Allowed"},
      {"NOTIFY", false, "127.0.0.1", "SIP/2.0 405 Method Not Allowed"},
      {"REFER", false, "127.0.0.1", "SIP/2.0 405 Method Not Allowed"},
      {"SUBSCRIBE", false, "127.0.0.1", "SIP/2.0 405 Method Not Allowed"},
      {"UPDATE", false, "127.0.0.1", "SIP/2.0 405 Method Not Allowed"},
      {"REGISTER", false, "127.0.0.1", "SIP/2.0 405 Method Not Allowed"},
      {"INVITE", false, "127.0.0.2", "SIP/2.0 403 Forbidden"},
      {"INVITE", false, "127.0.0.1", "SIP/2.0 100 Trying"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string branch = "b" + std::to_string(++n);
    const auto before = transport_->sent().size();
    transport_->inject(request(c.method, branch, c.to_tag), {asio::ip::make_address(c.from_ip), 5080});
    if (c.answer.empty()) continue;
    ASSERT_TRUE(transport_->settle(before + 1)) << c.method;
    const std::string got = transport_->sent()[before].second;
    EXPECT_TRUE(got.starts_with(c.answer + "\r\n")) << c.method << " from " << c.from_ip << ": " << got;
    EXPECT_NE(got.find("Call-ID: " + branch + "\r\n"), std::string::npos) << c.method;
  }
  // The trusted INVITE opened a dialog whose first state is calling.
  auto first = rt_.block_on([](stack::SipDialogStateReceiver& rx) -> asio::awaitable<std::optional<stack::SipDialogState>> {
    auto got = co_await rx.recv_until(runtime::system_clock(), runtime::system_clock().now() + 5s);
    co_return got.item;
  }(rx));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, stack::SipDialogStateKind::calling);
  EXPECT_EQ(dialogs_->size(), 1u);
  // One log line a minute for the refusals, whatever their sources.
  clock_.advance(59s);
  EXPECT_FALSE(ua_->trusted.refuse(asio::ip::make_address("127.0.0.3")).log);
  clock_.advance(1s);
  EXPECT_EQ(ua_->trusted.refuse(asio::ip::make_address("127.0.0.2")).log, 1u);
  loop.abort();
  serve.abort();
}

// Waits (bounded real time) until `done`.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A scan: 80,000 INVITEs from as many sources, each refused with 403, write
// one log line and change the status once; the end of the minute names the
// source refused last with how many more there were, and the next
// refusal, within that minute, shows at its end: the interface gets two
// status events a minute at most, whatever the scan.
TEST_F(UaLoop, AScanOfManySourcesLogsALineAMinuteAndTheStatusShowsTheLatest) {
  build();
  auto [serve, loop, rx] = request_side();
  log::Capture cap;
  auto invite = [](std::uint32_t n) {
    return "INVITE sip:100@127.0.0.1:5099 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.9:5060;branch=z9hG4bKscan" +
           std::to_string(n) + "\r\nFrom: <sip:100@127.0.0.9>;tag=s\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: scan" +
           std::to_string(n) + "\r\nCSeq: 1 INVITE\r\nContact: <sip:100@127.0.0.9:5060>\r\nContent-Length: 0\r\n\r\n";
  };
  // 127.1.0.0 onwards, one address each.
  auto source = [](std::uint32_t n) {
    return stack::SipAddress{asio::ip::address_v4((127u << 24) | (1u << 16) | n), 5060};
  };
  const auto refused = [](const std::string& ip) {
    return "Un apel de la " + ip + " a fost refuzat: adresa nu este a serverului SIP.";
  };
  constexpr std::uint32_t kScan = 80000;
  for (std::uint32_t n = 0; n < kScan; ++n) transport_->inject(invite(n), source(n));
  ASSERT_TRUE(transport_->settle(kScan));
  EXPECT_EQ(status().warning, refused("127.1.0.0"));
  EXPECT_EQ(status_events_.load(), 1);
  clock_.advance(60s);
  ASSERT_TRUE(eventually([&] { return status_events_.load() == 2; }));
  EXPECT_EQ(status().warning, refused(source(kScan - 1).ip.to_string()) +
                                  " Încă 79998 refuzate de la avertismentul anterior.");
  const stack::SipAddress sbc{asio::ip::make_address("127.0.0.77"), 5060};
  transport_->inject(invite(kScan), sbc);
  ASSERT_TRUE(transport_->settle(kScan + 1));
  EXPECT_TRUE(transport_->sent().back().second.starts_with("SIP/2.0 403 Forbidden\r\n"));
  EXPECT_EQ(status_events_.load(), 2) << "within the minute of the last change";
  clock_.advance(60s);
  ASSERT_TRUE(eventually([&] { return status_events_.load() == 3; }));
  EXPECT_EQ(status().warning, refused("127.0.0.77"));
  std::vector<std::string> lines;
  for (const auto& r : cap.records()) {
    if (r.level >= log::Level::info) lines.push_back(r.text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "sip[Birou]: INVITE refuzat de la 127.1.0.0:5060: nu vine de la serverul de înregistrare",
                       "sip[Birou]: INVITE refuzat de la 127.0.0.77:5060: nu vine de la serverul de înregistrare; "
                       "încă 79999 refuzate de la mesajul anterior"}));
  EXPECT_EQ(status_events_.load(), 3);
  loop.abort();
  serve.abort();
}

// The registered Contact carries the connection's own token, which calls
// routed to it bring back; an INVITE with it is taken from any source, one
// with another token from a stranger is not.
TEST_F(UaLoop, TheRegisteredContactCarriesTheConnectionsToken) {
  build();
  ASSERT_EQ(ua_->contact_token.size(), 16u);
  EXPECT_NE(SipUaShared(ua_->account, ua_->env).contact_token, ua_->contact_token);
  registrar({ok()});
  run();
  armed(3);  // REGISTER: its limit, timer E, then the wait
  const std::string reg = transport_->sent().front().second;
  EXPECT_NE(reg.find("\r\nContact: <sip:100@127.0.0.1:5099;rinstance=" + ua_->contact_token + ">\r\n"),
            std::string::npos)
      << reg;
  auto invite = [](const std::string& uri) {
    stack::SipMessage m;
    m.method = "INVITE";
    m.uri = uri;
    return m;
  };
  const std::string token = ua_->contact_token;
  EXPECT_TRUE(sip_request_carries_token(invite("sip:100@127.0.0.1:5099;rinstance=" + token), token));
  EXPECT_TRUE(sip_request_carries_token(invite("sip:100@203.0.113.5;transport=udp;rinstance=" + token), token));
  EXPECT_FALSE(sip_request_carries_token(invite("sip:100@127.0.0.1:5099;rinstance=" + token + "x"), token));
  EXPECT_FALSE(sip_request_carries_token(invite("sip:100@127.0.0.1:5099"), token));
  EXPECT_FALSE(sip_request_carries_token(invite("sip:100@127.0.0.1:5099;rinstance="), ""));
}

TEST_F(UaLoop, KeepalivePing) {
  build();
  auto serve = rt_.spawn(sip_endpoint_serve_task(ep_));
  const auto registrar_uri = std::get<stack::SipUri>(stack::sip_uri_parse("sip:127.0.0.1:5080"));
  // Any final answer is success, 405 included.
  registrar({}, {405, {}});
  EXPECT_EQ(rt_.block_on(sip_keepalive_ping(ep_, registrar_uri, "100")).failure, std::nullopt);
  // Only 100 Trying within the limit: timeout.
  registrar({}, {100, {}});
  const auto base = clock_.armed_total();
  auto ping = rt_.spawn(sip_keepalive_ping(ep_, registrar_uri, "100"));
  armed(base + 2);
  clock_.advance(10s);
  EXPECT_EQ(ping.wait().failure, "timeout");
  std::vector<std::string> call_ids;
  for (auto& [at, wire] : transport_->sent()) {
    auto m = std::get<SipMessage>(stack::sip_parse_datagram(wire));
    if (m.method != "OPTIONS") continue;
    EXPECT_EQ(*m.header("CSeq"), "1 OPTIONS");
    EXPECT_NE(m.header("From")->find("<sip:100@127.0.0.1:5080>;tag="), std::string::npos);
    if (std::find(call_ids.begin(), call_ids.end(), *m.header("Call-ID")) == call_ids.end()) {
      call_ids.emplace_back(*m.header("Call-ID"));
    }
  }
  EXPECT_EQ(call_ids.size(), 2u);
  serve.abort();
}

TEST_F(UaLoop, MinExpiresTwiceThenTheBackoff) {
  build();
  registrar({{423, {{"Min-Expires", "1200"}}}, {423, {{"Min-Expires", " +3600 "}}}, {423, {{"Min-Expires", "7200"}}}});
  run();
  armed(2 * 3 + 1);  // three REGISTERs (race and timer E each), then the wait
  EXPECT_EQ(registers(), (std::vector<std::pair<long, std::string>>{{0, "600"}, {0, "1200"}, {0, "3600"}}));
  EXPECT_EQ(status().status_code, 423);
  EXPECT_EQ(status().state, SipRegState::error);
  step(16s, 3);
  EXPECT_EQ(registers().back(), (std::pair<long, std::string>{16, "3600"}));
}

TEST_F(UaLoop, RefusedForeverRetriesAt16And32ThenEvery60Seconds) {
  build();
  registrar({{403, {}}});
  ui_language_set(std::uint8_t(1));
  run();
  armed(3);
  for (auto d : {16s, 32s, 60s, 60s}) step(d, 3);
  std::vector<long> at;
  for (auto& [t, e] : registers()) at.push_back(t);
  EXPECT_EQ(at, (std::vector<long>{0, 16, 48, 108, 168}));
  auto s = status();
  EXPECT_EQ(s.state, SipRegState::error);
  EXPECT_EQ(s.status_code, 403);
  EXPECT_EQ(s.error, "403 Forbidden: the server rejects the account (wrong password or account not allowed to register).");
  ui_language_set(std::uint8_t(0));
  EXPECT_FALSE(loop_.is_finished());
}

TEST_F(UaLoop, UnansweredOverUdpRetriesAfter4And8SecondsThenEnds) {
  build();
  registrar({{0, {}}});
  run();
  armed(2);
  // Timer E resends each REGISTER; timer F gives it up at 32 s.
  const std::vector<runtime::Duration> resends = {500ms, 1s, 2s, 4s, 4s, 4s, 4s, 4s, 4s, 4s};
  auto one_register = [&](runtime::Duration then_wait, bool last) {
    for (auto d : resends) step(d, 1);
    const auto base = clock_.armed_total();
    clock_.advance(500ms);  // timer F
    if (last) return;
    armed(base + 1);        // the wait before the next attempt
    step(then_wait, 2);
  };
  one_register(4s, false);
  one_register(8s, false);
  one_register(0s, true);
  EXPECT_EQ(result(), "timeout");
  std::vector<long> at;
  for (auto& [t, e] : registers()) at.push_back(t);
  EXPECT_EQ(at, (std::vector<long>{0, 36, 76}));
  EXPECT_EQ(status().error, "Serverul SIP nu a răspuns în 35 s.");
}

TEST_F(UaLoop, UnansweredOverTcpEndsAtOnce) {
  build(stack::SipProto::tcp);
  registrar({{0, {}}});
  run();
  armed(2);
  clock_.advance(32s);
  EXPECT_EQ(result(), "timeout");
}

TEST_F(UaLoop, GrantOf11SecondsRefreshesAt5AndChallengesAreAnswered) {
  build();
  registrar({{401, {{"WWW-Authenticate", "Digest realm=\"corvane.test\", nonce=\"n1\", qop=\"auth\""}}},
             {200,
              {{"Contact", "<sip:100@127.0.0.1:5099>;expires=11, <sip:100@198.51.100.9:5060>;expires=300"},
}}});
  run();
  armed(4);
  auto s = status();
  EXPECT_EQ(s.state, SipRegState::registered);
  EXPECT_EQ(s.expires_s, 11u);
  EXPECT_EQ(s.other_devices, 1u);
  EXPECT_EQ(s.public_addr, "127.0.0.1:5099");
  step(5s, 3);  // the second answer of the script: 200 again
  std::vector<long> at;
  std::set<std::string> call_ids;
  for (auto& [t, wire] : transport_->sent()) {
    auto m = std::get<SipMessage>(stack::sip_parse_datagram(wire));
    call_ids.insert(std::string(*m.header("Call-ID")));
  }
  for (auto& [t, e] : registers()) at.push_back(t);
  EXPECT_EQ(at, (std::vector<long>{0, 0, 5}));
  EXPECT_EQ(call_ids.size(), 1u);
  const std::string second = transport_->sent()[1].second;
  EXPECT_NE(second.find("CSeq: 2 REGISTER"), std::string::npos);
  EXPECT_NE(second.find("Authorization: Digest username=\"100\", realm=\"corvane.test\""), std::string::npos);
  EXPECT_NE(second.find("To: <sip:100@127.0.0.1:5080>"), std::string::npos) << second;
}

// The port of a SIP URI's text.
std::uint16_t port_of(const std::string& uri) {
  return std::get<stack::SipUri>(stack::sip_uri_parse(uri)).port.value_or(5060);
}

// A parameter of an Authorization value ("" when absent).
std::string auth_param(std::string_view value, const std::string& name) {
  std::smatch m;
  const std::string v(value);
  if (std::regex_search(v, m, std::regex("[ ,]" + name + "=\"?([^\",]*)"))) return m[1];
  return "";
}

// A registrar that counts nonces as kamailio's nonce_count does: each nonce
// is good for two requests whose counts go 1, 2; its third use is answered
// stale with a new nonce, and a count out of step is refused for good. Every
// nonce's first Authorization carries 00000001, the second use steps it.
TEST_F(UaLoop, EachNewNonceCountsFromOne) {
  build(stack::SipProto::tcp);
  struct Nonces {
    std::mutex mu;
    int issued = 0;
    std::map<std::string, int> uses;
    std::vector<std::string> counts;  // nonce:nc of every Authorization
  };
  auto nonces = std::make_shared<Nonces>();
  transport_->set_peer([this, nonces](const std::string& wire) {
    auto m = std::get<SipMessage>(stack::sip_parse_datagram(wire));
    if (!m.request || m.method != "REGISTER") return;
    std::lock_guard lock(nonces->mu);
    auto challenge = [&](bool stale) {
      const std::string nonce = "n" + std::to_string(++nonces->issued);
      nonces->uses[nonce] = 0;
      return Answer{401, {{"WWW-Authenticate", "Digest realm=\"corvane.test\", nonce=\"" + nonce + "\", qop=\"auth\"" +
                                                   (stale ? ", stale=true" : "")}}};
    };
    Answer a;
    if (auto auth = m.header("Authorization")) {
      const std::string nonce = auth_param(*auth, "nonce");
      const std::string nc = auth_param(*auth, "nc");
      nonces->counts.push_back(nonce + ":" + nc);
      auto it = nonces->uses.find(nonce);
      if (it == nonces->uses.end() || std::stoi(nc, nullptr, 16) != it->second + 1) {
        a = {403, {}};
      } else if (it->second == 2) {
        a = challenge(true);
      } else {
        ++it->second;
        a = ok("11");
      }
    } else {
      a = challenge(false);
    }
    transport_->inject(response_to(m, a));
  });
  run();
  armed(4);  // a challenge answered: the limit, two timers F, the wait
  for (int refresh = 1; refresh <= 6; ++refresh) step(5s, refresh % 2 == 0 ? 4 : 3);
  EXPECT_EQ(status().state, SipRegState::registered) << status().error.value_or("");
  std::lock_guard lock(nonces->mu);
  EXPECT_EQ(nonces->counts, (std::vector<std::string>{"n1:00000001", "n1:00000002", "n1:00000003", "n2:00000001",
                                                     "n2:00000002", "n2:00000003", "n3:00000001", "n3:00000002",
                                                     "n3:00000003", "n4:00000001"}));
}

// A proxy's 407 and then the registrar's 401 are both answered, and the
// second REGISTER keeps the proxy's credentials with its count stepped; of
// the registrar's two challenges SHA-256 is taken.
TEST_F(UaLoop, ProxyThenRegistrarChallengesBothAnswered) {
  build(stack::SipProto::tcp);
  transport_->set_peer([this](const std::string& wire) {
    auto m = std::get<SipMessage>(stack::sip_parse_datagram(wire));
    if (!m.request || m.method != "REGISTER") return;
    Answer a = ok();
    if (!m.header("Proxy-Authorization")) {
      a = {407, {{"Proxy-Authenticate", "Digest realm=\"proxy.test\", nonce=\"p1\", qop=\"auth\""}}};
    } else if (!m.header("Authorization")) {
      a = {401,
           {{"WWW-Authenticate", "Digest realm=\"proxy.test\", nonce=\"r1\", algorithm=MD5, qop=\"auth\""},
            {"WWW-Authenticate", "Digest realm=\"proxy.test\", nonce=\"r2\", algorithm=SHA-256, qop=\"auth\""}}};
    }
    transport_->inject(response_to(m, a));
  });
  run();
  armed(5);  // the limit, three timers F, the wait
  EXPECT_EQ(status().state, SipRegState::registered) << status().error.value_or("");
  std::vector<SipMessage> sent;
  for (auto& [at, wire] : transport_->sent()) sent.push_back(std::get<SipMessage>(stack::sip_parse_datagram(wire)));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].header("Proxy-Authorization"));
  EXPECT_EQ(auth_param(sent[1].header("Proxy-Authorization").value_or(""), "nc"), "00000001");
  EXPECT_FALSE(sent[1].header("Authorization"));
  EXPECT_EQ(auth_param(sent[2].header("Proxy-Authorization").value_or(""), "nc"), "00000002");
  const std::string www(sent[2].header("Authorization").value_or(""));
  EXPECT_EQ(auth_param(www, "nonce"), "r2");
  EXPECT_EQ(auth_param(www, "algorithm"), "SHA-256");
  EXPECT_EQ(auth_param(www, "nc"), "00000001");
}

// The Contact values of every REGISTER sent, in order.
std::vector<std::vector<std::string>> register_contacts(FakeTransport& transport) {
  std::vector<std::vector<std::string>> out;
  for (auto& [at, wire] : transport.sent()) {
    auto m = std::get<SipMessage>(stack::sip_parse_datagram(wire));
    if (m.method != "REGISTER") continue;
    std::vector<std::string> contacts;
    for (auto c : m.headers_named("Contact")) contacts.emplace_back(c);
    out.push_back(std::move(contacts));
  }
  return out;
}

// A registrar that keeps the Contacts as sent and lists the ones it holds.
Answer binding_answer(const SipMessage& req, std::string received, std::uint16_t rport) {
  std::string listed;
  for (auto c : req.headers_named("Contact")) {
    if (c.find(";expires=0") != std::string_view::npos) continue;
    listed += (listed.empty() ? "" : ", ") + std::string(c) + ";expires=600";
  }
  return {200, {{"Contact", listed}}, std::move(received), rport};
}

// Behind NAT: the registrar sees us at 127.0.0.2:5199 and keeps our Contact
// as sent. The next REGISTER, at once, names that address and removes the
// local one; new dialogs take it as their Contact. A later keep-alive answer
// with a new port registers there within the same tick.
TEST_F(UaLoop, BehindNatTheBindingMovesToTheAddressTheRegistrarSees) {
  log::LogConfig debug_log;
  debug_log.default_level = log::Level::debug;
  debug_log.to_stdout = false;
  log::init(debug_log);
  log::Capture logs;
  build(stack::SipProto::tcp);
  ua_->account.config.keepalive = true;
  ua_->account.config.keepalive_interval_s = 10;
  auto rport = std::make_shared<std::atomic<std::uint16_t>>(5199);
  transport_->set_peer([this, rport](const std::string& wire) {
    auto m = std::get<SipMessage>(stack::sip_parse_datagram(wire));
    if (!m.request) return;
    Answer a = m.method == "REGISTER" ? binding_answer(m, "127.0.0.2", *rport) : Answer{200, {}, "127.0.0.2", *rport};
    transport_->inject(response_to(m, a));
  });
  run();
  armed(5);  // two REGISTERs (each its limit and timer F), then the wait
  using Contacts = std::vector<std::vector<std::string>>;
  // The registered Contact carries the connection's token wherever it moves.
  const std::string t = ";rinstance=" + ua_->contact_token;
  EXPECT_EQ(register_contacts(*transport_),
            (Contacts{{"<sip:100@127.0.0.1:5099" + t + ">"},
                      {"<sip:100@127.0.0.2:5199" + t + ">", "<sip:100@127.0.0.1:5099" + t + ">;expires=0"}}));
  EXPECT_EQ(contact_->get()->text(), "sip:100@127.0.0.2:5199");
  EXPECT_EQ(status().state, SipRegState::registered);
  EXPECT_EQ(status().public_addr, "127.0.0.2:5199");
  step(10s, 3);  // a ping showing the same address: nothing more
  EXPECT_EQ(register_contacts(*transport_).size(), 2u);
  rport->store(5299);
  step(10s, 7);  // the ping, then two REGISTERs at once, then the wait
  const auto after = register_contacts(*transport_);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3], (std::vector<std::string>{"<sip:100@127.0.0.2:5299" + t + ">",
                                                 "<sip:100@127.0.0.2:5199" + t + ">;expires=0"}));
  EXPECT_EQ(contact_->get()->text(), "sip:100@127.0.0.2:5299");
  // The moves are logged, and the messages traced, with the token masked.
  std::size_t moves = 0, traced = 0;
  const std::string masked = ";rinstance=…";
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.text.find(ua_->contact_token), std::string::npos) << r.text;
    if (r.text.starts_with("sip[Birou]: serverul ne vede la ")) {
      ++moves;
      EXPECT_NE(r.text.find("; contactul devine sip:100@127.0.0.2:"), std::string::npos) << r.text;
      EXPECT_NE(r.text.find(masked), std::string::npos) << r.text;
    }
    traced += r.text.find("REGISTER sip:") != std::string::npos && r.text.find(masked) != std::string::npos;
  }
  EXPECT_EQ(moves, 2u);
  EXPECT_GE(traced, 4u);
}

// Only the registrar's own answer to our REGISTER says where it sees us: a
// stray answer (another branch) naming a stranger's address, arriving just
// before a 2xx that names no address, moves nothing.
TEST_F(UaLoop, AStrayAnswerDoesNotMoveTheBinding) {
  build(stack::SipProto::tcp);
  const std::string before = contact_->get()->text();
  transport_->set_peer([this](const std::string& wire) {
    auto m = std::get<SipMessage>(stack::sip_parse_datagram(wire));
    if (!m.request || m.method != "REGISTER") return;
    SipMessage stray = m;
    std::string via(m.header("Via").value_or(""));
    via.replace(via.find("branch=z9hG4bK"), 14, "branch=z9hG4bKstray");
    stray.set_header("Via", via);
    transport_->inject(response_to(stray, {200, {}, "198.51.100.7", 6666}));
    transport_->inject(response_to(m, binding_answer(m, "", 0)));
  });
  run();
  armed(3);  // REGISTER: its limit, timer F, then the wait
  EXPECT_EQ(status().state, SipRegState::registered);
  EXPECT_EQ(status().public_addr, std::nullopt);
  const std::string t = ";rinstance=" + ua_->contact_token;
  EXPECT_EQ(register_contacts(*transport_),
            (std::vector<std::vector<std::string>>{{"<sip:100@127.0.0.1:5099" + t + ">"}}));
  EXPECT_EQ(contact_->get()->text(), before);
}

// A `received` that is no IP address (header text, a name) never reaches
// our Contact; the port of `rport` still counts.
TEST_F(UaLoop, AReceivedThatIsNoAddressIsIgnored) {
  struct Case {
    std::string received;
    std::uint16_t rport;
    std::vector<std::string> second_register;  // none: no move
  };
  const std::string t = ";rinstance=";
  const Case cases[] = {
      {"\"198.51.100.7?Route=sip:evil.example\"", 0, {}},
      {"evil.example", 5199, {"<sip:100@127.0.0.1:5199" + t, "<sip:100@127.0.0.1:5099" + t}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    build(stack::SipProto::tcp);
    transport_->set_peer([this, c](const std::string& wire) {
      auto m = std::get<SipMessage>(stack::sip_parse_datagram(wire));
      if (m.request && m.method == "REGISTER") {
        transport_->inject(response_to(m, binding_answer(m, c.received, c.rport)));
      }
    });
    const auto base = clock_.armed_total();
    run();
    armed(base + (c.second_register.empty() ? 3 : 5));
    EXPECT_EQ(status().state, SipRegState::registered);
    const auto contacts = register_contacts(*transport_);
    ASSERT_EQ(contacts.size(), c.second_register.empty() ? 1u : 2u);
    for (std::size_t i = 0; i < c.second_register.size(); ++i) {
      ASSERT_EQ(contacts[1].size(), c.second_register.size());
      EXPECT_TRUE(contacts[1][i].starts_with(c.second_register[i])) << contacts[1][i];
    }
    for (const auto& r : contacts) {
      for (const auto& v : r) EXPECT_EQ(v.find("evil"), std::string::npos) << v;
    }
    EXPECT_EQ(contact_->get()->host, "127.0.0.1");
    loop_.abort();
    ep_->shutdown();
  }
}

// A registrar that holds one binding per user (another one is refused with
// 503 while it lasts) goes silent for three refreshes over UDP; the run ends
// and the connection is rebuilt. Its first REGISTER, on the same Call-ID with
// the next CSeq, is taken at once: from the same port it refreshes the
// binding, from another one it also removes the old one.
TEST_F(UaLoop, ARebuiltConnectionKeepsItsBinding) {
  for (std::uint16_t port : {std::uint16_t(5099), std::uint16_t(5100)}) {
    SCOPED_TRACE(port);
    build();
    struct Registrar {
      std::mutex mu;
      bool silent = false;
      std::string bound;  // the one binding's URI
    };
    auto reg = std::make_shared<Registrar>();
    auto answer = [this, reg](const std::string& wire) {
      auto m = std::get<SipMessage>(stack::sip_parse_datagram(wire));
      if (!m.request || m.method != "REGISTER") return;
      std::lock_guard lock(reg->mu);
      if (reg->silent) return;
      std::string wanted;
      for (auto c : m.headers_named("Contact")) {
        const std::string uri(stack::sip_name_addr_uri(c));
        if (c.find(";expires=0") != std::string_view::npos) {
          if (uri == reg->bound) reg->bound.clear();
        } else {
          wanted = uri;
        }
      }
      if (!reg->bound.empty() && reg->bound != wanted) {
        transport_->inject(response_to(m, {503, {}}));
        return;
      }
      reg->bound = wanted;
      transport_->inject(response_to(m, {200, {{"Contact", "<" + wanted + ">;expires=600"}}, "127.0.0.1", port_of(wanted)}));
    };
    transport_->set_peer(answer);
    const auto start = clock_.armed_total();  // the manual clock lives on from the case before
    run();
    armed(start + 3);
    ASSERT_EQ(status().state, SipRegState::registered);
    {
      std::lock_guard lock(reg->mu);
      reg->silent = true;
    }
    // The refresh and two retries, each unanswered: timer E resends, timer F ends it.
    const std::vector<runtime::Duration> resends = {500ms, 1s, 2s, 4s, 4s, 4s, 4s, 4s, 4s, 4s};
    step(300s, 2);
    for (auto then : {4s, 8s, 0s}) {
      for (auto d : resends) step(d, 1);
      const auto base = clock_.armed_total();
      clock_.advance(500ms);
      if (then == 0s) break;
      armed(base + 1);
      step(then, 2);
    }
    EXPECT_EQ(result(), "timeout");
    const auto first = std::get<SipMessage>(stack::sip_parse_datagram(transport_->sent().front().second));
    const auto last = std::get<SipMessage>(stack::sip_parse_datagram(transport_->sent().back().second));
    {
      std::lock_guard lock(reg->mu);
      reg->silent = false;
    }
    ep_->shutdown();
    connection(stack::SipProto::udp, port);
    transport_->set_peer(answer);
    const auto base = clock_.armed_total();
    run();
    armed(base + 3);
    EXPECT_EQ(status().state, SipRegState::registered) << status().error.value_or("");
    const auto again = std::get<SipMessage>(stack::sip_parse_datagram(transport_->sent().front().second));
    EXPECT_EQ(again.header("Call-ID"), first.header("Call-ID"));
    EXPECT_EQ(std::stoul(std::string(*again.header("CSeq"))), std::stoul(std::string(*last.header("CSeq"))) + 1);
    std::vector<std::string> contacts;
    for (auto c : again.headers_named("Contact")) contacts.emplace_back(c);
    // The token lasts as the Call-ID does, so the old binding is the one removed.
    const std::string t = ";rinstance=" + ua_->contact_token;
    if (port == 5099) {
      EXPECT_EQ(contacts, (std::vector<std::string>{"<sip:100@127.0.0.1:5099" + t + ">"}));
    } else {
      EXPECT_EQ(contacts, (std::vector<std::string>{"<sip:100@127.0.0.1:5100" + t + ">",
                                                    "<sip:100@127.0.0.1:5099" + t + ">;expires=0"}));
    }
    loop_.abort();
    ep_->shutdown();
  }
}

// Over TCP the REGISTER's Contact keeps its transport, and of the bindings
// that the registrar lists only the one equal to ours as a URI (user, host,
// port, transport; a parameter that only one side has does not count) is
// taken as ours; with none, our own Contact stays and the loop says so.
TEST_F(UaLoop, OurBindingIsTheOneEqualToOurContact) {
  const std::string own = "sip:100@127.0.0.1:5099;transport=tcp";
  struct Case {
    std::string bindings;
    std::string contact_after;
    std::uint32_t expires;
  };
  const Case cases[] = {
      // Another device first, ours with the registrar's alias after it.
      {"<sip:100@192.0.2.7:5060;transport=tcp>;expires=900, "
       "<sip:100@127.0.0.1:5099;transport=tcp;alias=127.0.0.1~5099~2>;expires=300",
       "sip:100@127.0.0.1:5099;transport=tcp;alias=127.0.0.1~5099~2", 300},
      // Host and parameter names compared without case.
      {"<sip:100@LOCALHOST.example:5099;transport=tcp>;expires=200, <sip:100@127.0.0.1:5099;TRANSPORT=TCP>;expires=250",
       "sip:100@127.0.0.1:5099;TRANSPORT=TCP", 250},
      // Only other devices: another transport, user, port, or no port at all.
      {"<sip:100@127.0.0.1:5099>;expires=400, <sip:101@127.0.0.1:5099;transport=tcp>;expires=500, "
       "<sip:100@127.0.0.1:5098;transport=tcp>, <sip:100@127.0.0.1;transport=tcp>",
       own, 400},
  };
  for (const Case& c : cases) {
    build(stack::SipProto::tcp);
    contact_->set(std::get<stack::SipUri>(stack::sip_uri_parse(own)));
    registrar({{200, {{"Contact", c.bindings}}}});
    log::Capture cap;
    const auto base = clock_.armed_total();
    run();
    armed(base + 3);  // REGISTER: its limit, timer F, then the wait
    EXPECT_EQ(status().state, SipRegState::registered) << c.bindings;
    EXPECT_EQ(status().expires_s, c.expires) << c.bindings;
    EXPECT_EQ(contact_->get()->text(), c.contact_after) << c.bindings;
    const std::string reg = transport_->sent().front().second;
    EXPECT_NE(reg.find("\r\nContact: <" + own + ";rinstance=" + ua_->contact_token + ">\r\n"), std::string::npos)
        << reg;
    std::size_t said = 0;
    for (const auto& r : cap.records()) {
      said += r.text == "sip[Birou]: registrarul nu listează contactul nostru (" + own + "); rămâne al nostru";
    }
    EXPECT_EQ(said, c.contact_after == own ? 1u : 0u) << c.bindings;
    loop_.abort();
    ep_->shutdown();
  }
}

TEST_F(UaLoop, TwoKeepaliveFailuresRegisterAtOnce) {
  // Over TCP nothing is resent, so every timer armed is one the loop asked for.
  build(stack::SipProto::tcp);
  ua_->account.config.keepalive = true;
  ua_->account.config.keepalive_interval_s = 5;  // ticks every 10 s
  registrar({ok()}, {0, {}});
  run();
  armed(3);             // REGISTER: its limit, timer F, then the wait
  step(10s, 2);         // tick: a ping (its limit and timer F)
  step(10s, 1);         // unanswered: the wait again
  step(10s, 2);         // second ping
  step(10s, 3);         // unanswered again: REGISTER at once, answered, the wait
  std::vector<long> at;
  for (auto& [t, e] : registers()) at.push_back(t);
  EXPECT_EQ(at, (std::vector<long>{0, 40}));
  std::size_t pings = 0;
  for (auto& [t, wire] : transport_->sent()) pings += wire.starts_with("OPTIONS ") ? 1 : 0;
  EXPECT_EQ(pings, 2u);
}

TEST_F(UaLoop, KeepaliveTickEvery10SecondsAtLeast) {
  build(stack::SipProto::tcp);
  ua_->account.config.keepalive = true;
  ua_->account.config.keepalive_interval_s = 11;
  registrar({ok()}, {405, {}});
  run();
  armed(3);
  step(11s, 3);  // the ping answered at once, then the wait
  step(11s, 3);
  std::vector<long> at;
  for (auto& [t, wire] : transport_->sent()) {
    if (wire.starts_with("OPTIONS ")) at.push_back(long((t - start_) / 1s));
  }
  EXPECT_EQ(at, (std::vector<long>{11, 22}));
}

TEST_F(UaLoop, PausingUnregistersAndEndsWithoutCalls) {
  build();
  registrar({ok()});
  run();
  armed(3);
  EXPECT_EQ(status().state, SipRegState::registered);
  ua_->paused.store(true);
  ua_->wake.notify_one();
  EXPECT_EQ(result(), std::nullopt);
  EXPECT_EQ(registers().back().second, "0");
  EXPECT_EQ(status().state, SipRegState::disabled);
}

TEST_F(UaLoop, AlreadyPausedNeverRegisters) {
  build();
  registrar({ok()});
  ua_->paused.store(true);
  run();
  EXPECT_EQ(result(), std::nullopt);
  EXPECT_TRUE(registers().empty());
  EXPECT_EQ(status().state, SipRegState::disabled);
}

TEST_F(UaLoop, StopEndsEveryCallThenUnregisters) {
  build();
  registrar({ok()});
  run();
  armed(3);
  auto engine1 = std::make_shared<Engine>();
  auto engine2 = std::make_shared<Engine>();
  for (auto [key, eng, remote] : {std::tuple{"c1", engine1, false}, std::tuple{"c2", engine2, true}}) {
    auto call = std::make_shared<SipCallHandle>();
    call->key = key;
    call->ua = ua_;
    call->engine = eng->inbox;
    call->remote_ended = remote;
    auto lock = ua_->calls_mu.lock();
    ua_->calls[key] = call;
  }
  ua_->cancel.cancel();
  EXPECT_EQ(result(), std::nullopt);
  for (auto& e : {engine1, engine2}) {
    const auto got = e->got();
    ASSERT_EQ(got.size(), 1u);
    const auto* end = std::get_if<engine::transport::RemoteEnd>(&got[0]);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, EndReasonKind::app_stopped);
  }
  EXPECT_EQ(registers().back().second, "0");
}

}  // namespace
}  // namespace corvane::sip
