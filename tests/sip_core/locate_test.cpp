// Locating SIP servers against a DNS server on loopback
// (tests/peers/dns_server.py): the SRV order of priorities and weights, the
// name's own addresses when it publishes no SRV, no SRV question when a port
// is given; and running user agents that find kamailio only through SRV,
// the first target silent and the second one taking the registration.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "base/log.hpp"
#include "clock_steps.hpp"
#include "common/wait_until.hpp"
#include "peer_process.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/ua/locate.hpp"
#include "telephony/sip/ua/test_run.hpp"
#include "telephony/sip/ua/ua_task.hpp"

namespace corvane::sip {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using stack::SipSrvRecord;

std::vector<std::string> targets(const std::vector<SipSrvRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.target);
  return out;
}

TEST(SipLocate, SrvOrderByPriorityThenWeight) {
  struct Case {
    std::vector<SipSrvRecord> records;
    std::uint32_t drawn;  // what every draw gives (kept within the sum)
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // Priority first, whatever the weights.
      {{{"late", 5060, 20, 90}, {"early", 5060, 10, 10}}, 0, {"early", "late"}},
      // The draw picks the first record whose running sum reaches it.
      {{{"x", 5060, 10, 10}, {"y", 5060, 10, 30}}, 0, {"x", "y"}},
      {{{"x", 5060, 10, 10}, {"y", 5060, 10, 30}}, 11, {"y", "x"}},
      // Weight 0 goes first in its priority but is drawn only by a 0.
      {{{"heavy", 5060, 10, 50}, {"zero", 5060, 10, 0}}, 0, {"zero", "heavy"}},
      {{{"heavy", 5060, 10, 50}, {"zero", 5060, 10, 0}}, 1, {"heavy", "zero"}},
  };
  for (const auto& c : cases) {
    auto ordered = sip_srv_order(c.records, [&](std::uint32_t n) { return std::min(c.drawn, n); });
    EXPECT_EQ(targets(ordered), c.want) << c.drawn;
  }
  // Over many draws each record of a priority comes first about as often
  // as its share of the weights says (10 of 40 here).
  int x_first = 0;
  std::mt19937 engine(7);
  for (int i = 0; i < 4000; ++i) {
    auto ordered = sip_srv_order({{"x", 1, 10, 10}, {"y", 1, 10, 30}}, [&](std::uint32_t n) {
      return std::uniform_int_distribution<std::uint32_t>(0, n)(engine);
    });
    x_first += ordered.front().target == "x";
  }
  EXPECT_NEAR(x_first / 4000.0, 0.25, 0.04);
}

class SipLocateDns : public ::testing::Test {
 protected:
  SipLocateDns()
      : dns_("_sip._udp.provider.test. 60 IN SRV 20 10 5090 backup.provider.test.\n"
             "_sip._udp.provider.test. 60 IN SRV 10 10 5080 main.provider.test.\n"
             "main.provider.test. 60 IN AAAA ::1\n"
             "main.provider.test. 60 IN A 127.0.0.2\n"
             "main.provider.test. 60 IN A 127.0.0.3\n"
             "backup.provider.test. 60 IN A 127.0.0.4\n"
             "plain.test. 60 IN A 127.0.0.5\n") {
    dns_.point_lookups_here();
  }
  std::variant<SipLocated, std::string> locate(std::string host, std::optional<std::uint16_t> port,
                                               SipTransport transport) {
    return rt_.block_on(sip_locate_server(rt_.io(), runtime::system_clock(), std::move(host), port, transport));
  }
  static std::vector<std::string> texts(const std::variant<SipLocated, std::string>& r) {
    std::vector<std::string> out;
    if (auto* err = std::get_if<std::string>(&r)) return {*err};
    for (const auto& s : std::get<SipLocated>(r).servers) out.push_back(s.text());
    return out;
  }

  peers::DnsServer dns_;
  runtime::Runtime rt_;
};

TEST_F(SipLocateDns, ServersInTheOrderToTry) {
  ui_language_set(std::uint8_t(1));
  log::Capture cap;
  // SRV: each target's addresses (IPv4 first) at the target's port, by priority.
  EXPECT_EQ(texts(locate("provider.test", std::nullopt, SipTransport::udp)),
            (std::vector<std::string>{"127.0.0.2:5080", "127.0.0.3:5080", "[::1]:5080", "127.0.0.4:5090"}));
  std::size_t warned = 0;
  for (const auto& r : cap.records()) warned += r.text.find("CORVANE_SIP_DNS_SERVERS") != std::string::npos;
  EXPECT_GE(warned, 1u);
  // No SRV for the transport: the name's own addresses at the default port.
  EXPECT_EQ(texts(locate("plain.test", std::nullopt, SipTransport::tls)), (std::vector<std::string>{"127.0.0.5:5061"}));
  EXPECT_NE(dns_.queries().find("SRV _sips._tcp.plain.test\n"), std::string::npos) << dns_.queries();
  // A port given: no SRV question at all (and this name has no addresses of its own).
  auto direct = texts(locate("provider.test", 5070, SipTransport::tcp));
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_TRUE(direct[0].starts_with("DNS: “provider.test” couldn't be found (")) << direct[0];
  EXPECT_EQ(dns_.queries().find("SRV _sip._tcp.provider.test"), std::string::npos) << dns_.queries();
  EXPECT_EQ(texts(locate("main.provider.test", 5070, SipTransport::udp)),
            (std::vector<std::string>{"127.0.0.2:5070", "127.0.0.3:5070", "[::1]:5070"}));
  // An IP address as it is, without a question.
  EXPECT_EQ(texts(locate("192.0.2.10", std::nullopt, SipTransport::udp)), (std::vector<std::string>{"192.0.2.10:5060"}));
  // A name the server does not hold.
  auto missing = texts(locate("nothing.test", std::nullopt, SipTransport::udp));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_TRUE(missing[0].starts_with("DNS: “nothing.test” couldn't be found (")) << missing[0];
  // The user agent's own helper takes the first IPv4 address of the list.
  auto first = rt_.block_on(sip_resolve_server(rt_.io(), runtime::system_clock(), "main.provider.test", 5070));
  EXPECT_EQ(std::get<stack::SipAddress>(first).text(), "127.0.0.2:5070");
  ui_language_set(std::uint8_t(0));
}

// A host lookup standing in for the system's resolver: the names asked, and
// the addresses it holds.
struct FakeHostLookup {
  using Asked = std::pair<std::mutex, std::vector<std::string>>;
  std::map<std::string, std::string> held;
  std::shared_ptr<Asked> asked = std::make_shared<Asked>();

  static asio::awaitable<stack::SipDnsAddresses> answer(std::map<std::string, std::string> held,
                                                        std::shared_ptr<Asked> asked, std::string host) {
    {
      std::lock_guard lock(asked->first);
      asked->second.push_back(host);
    }
    auto it = held.find(host);
    if (it == held.end()) co_return stack::SipDnsFailure{stack::SipDnsFailure::Kind::not_found, "unknown"};
    co_return std::vector<asio::ip::address>{asio::ip::make_address(it->second)};
  }
  SipHostLookup lookup() const {
    return [held = held, asked = asked](std::string host) { return answer(held, asked, std::move(host)); };
  }
  // The names asked so far, sorted.
  std::vector<std::string> names() const {
    std::lock_guard lock(asked->first);
    auto out = asked->second;
    std::sort(out.begin(), out.end());
    return out;
  }
};

// c-ares answers the SRV question; every host's addresses (the configured
// name's and each target's) come from the host lookup, even while the test
// DNS server (which holds them too) is set.
TEST_F(SipLocateDns, HostsThroughTheHostLookupAndSrvThroughCares) {
  FakeHostLookup fake;
  fake.held = {{"pbx.local", "127.0.0.9"}, {"main.provider.test", "127.0.0.7"}};
  auto through = [&](std::string host, std::optional<std::uint16_t> port) {
    return texts(rt_.block_on(sip_locate_server(rt_.io(), runtime::system_clock(), std::move(host), port,
                                                SipTransport::udp, std::chrono::seconds(10), fake.lookup())));
  };
  EXPECT_EQ(through("pbx.local", 5060), (std::vector<std::string>{"127.0.0.9:5060"}));
  EXPECT_EQ(through("pbx.local", std::nullopt), (std::vector<std::string>{"127.0.0.9:5060"}));
  // The SRV records' targets, in priority order; the one it lacks is left out.
  EXPECT_EQ(through("provider.test", std::nullopt), (std::vector<std::string>{"127.0.0.7:5080"}));
  EXPECT_EQ(fake.names(), (std::vector<std::string>{"backup.provider.test", "main.provider.test", "pbx.local",
                                                    "pbx.local"}));
  const std::string asked = dns_.queries();
  EXPECT_NE(asked.find("SRV _sip._udp.pbx.local\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("SRV _sip._udp.provider.test\n"), std::string::npos) << asked;
  for (const std::string type : {"A ", "AAAA "}) {
    for (const std::string name : {"pbx.local", "main.provider.test", "backup.provider.test"}) {
      EXPECT_EQ(asked.find(type + name + "\n"), std::string::npos) << type << name << "\n" << asked;
    }
  }
}

// The system's resolver on the resolver's own threads: getaddrinfo reads
// "127.1" as 127.0.0.1 (c-ares would send it to DNS) and finds localhost in
// the hosts file.
TEST(SipSystemHostLookup, TheSystemResolverAnswers) {
  ::unsetenv("CORVANE_SIP_DNS_SERVERS");
  runtime::Runtime rt;
  auto lookup = sip_system_host_lookup();
  for (const std::string name : {"127.1", "localhost"}) {
    auto answer = rt.block_on(lookup(name));
    ASSERT_TRUE(std::holds_alternative<std::vector<asio::ip::address>>(answer)) << name;
    const auto& found = std::get<std::vector<asio::ip::address>>(answer);
    EXPECT_NE(std::find(found.begin(), found.end(), asio::ip::make_address("127.0.0.1")), found.end()) << name;
  }
}

// Running user agents against kamailio, whose port only the SRV records name.
class SipLocateKamailio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kamailio_ = new peers::Kamailio(); }
  static void TearDownTestSuite() {
    delete kamailio_;
    kamailio_ = nullptr;
  }

  SipUaAccount account() {
    SipUaAccount a;
    a.id = "k";
    a.label = "provider";
    a.password = "pw100";
    a.config.server = "provider.test";  // no port: located through SRV
    a.config.transport = SipTransport::udp;
    a.config.username = "100";
    a.config.keepalive = false;
    return a;
  }
  SipUaEnv env(runtime::Runtime& rt, runtime::Clock& clock, std::shared_ptr<runtime::Notify> registered) {
    SipUaEnv e;
    e.io = &rt.io();
    e.clock = &clock;
    e.events = [registered](std::string_view, json::Value v) {
      auto ev = json::read_value<SipStatusEvent>(v);
      if (ev && ev->status.state == SipRegState::registered) registered->notify_one();
    };
    return e;
  }
  static bool wait_registered(SipUaShared& ua, std::chrono::seconds limit,
                              const std::function<void()>& meanwhile = {}) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (sip_status_snapshot(ua).state == SipRegState::registered) return true;
      if (meanwhile) meanwhile();
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  static peers::Kamailio* kamailio_;
};
peers::Kamailio* SipLocateKamailio::kamailio_ = nullptr;

TEST_F(SipLocateKamailio, RegistersWhereTheSrvRecordsPoint) {
  const std::string srv_target = " sbc.provider.test.\n";
  peers::DnsServer dns("_sip._udp.provider.test. 60 IN SRV 10 10 " + std::to_string(kamailio_->udp) + srv_target +
                       "_sips._tcp.localhost. 60 IN SRV 10 10 " + std::to_string(kamailio_->tls) + srv_target +
                       "sbc.provider.test. 60 IN A 127.0.0.1\n");
  dns.point_lookups_here();
  runtime::Runtime rt;
  auto registered = std::make_shared<runtime::Notify>();
  // Over TLS the certificate is checked against the configured domain
  // (it names localhost), not against the SRV target.
  auto tls = account();
  tls.config.server = "localhost";
  tls.config.transport = SipTransport::tls;
  tls.config.tls_verify = true;
  for (const SipUaAccount& a : {account(), tls}) {
    SCOPED_TRACE(a.config.server);
    auto e = env(rt, runtime::system_clock(), registered);
    e.tls_test_ca = kamailio_->ca_file();
    ui_language_set(std::uint8_t(1));
    // The connection test finds it too.
    auto tested = rt.block_on(sip_account_test_run(a, e));
    EXPECT_TRUE(tested.ok) << tested.message << "\n" << kamailio_->log();
    ui_language_set(std::uint8_t(0));

    auto handle = sip_ua_spawn(e, a);
    EXPECT_TRUE(wait_registered(*handle.shared, 20s)) << sip_status_snapshot(*handle.shared).error.value_or("")
                                                     << "\n" << kamailio_->log();
    EXPECT_EQ(sip_status_snapshot(*handle.shared).expires_s, 600u);
    handle.shared->cancel.cancel();
    handle.task.wait();
  }
  EXPECT_NE(dns.queries().find("SRV _sip._udp.provider.test\n"), std::string::npos) << dns.queries();
  EXPECT_NE(dns.queries().find("SRV _sips._tcp.localhost\n"), std::string::npos) << dns.queries();
}

// A server name only the machine's resolver knows (mDNS, LDAP): the
// connection test and the user agent find it through the host lookup.
TEST_F(SipLocateKamailio, AConfiguredHostTheSystemResolverKnowsRegisters) {
  FakeHostLookup fake;
  fake.held = {{"pbx.local", "127.0.0.1"}};
  runtime::Runtime rt;
  auto registered = std::make_shared<runtime::Notify>();
  auto a = account();
  a.config.server = "pbx.local";
  a.config.port = kamailio_->udp;
  auto e = env(rt, runtime::system_clock(), registered);
  e.host_lookup = fake.lookup();
  auto tested = rt.block_on(sip_account_test_run(a, e));
  EXPECT_TRUE(tested.ok) << tested.message << "\n" << kamailio_->log();
  auto handle = sip_ua_spawn(e, a);
  EXPECT_TRUE(wait_registered(*handle.shared, 20s)) << sip_status_snapshot(*handle.shared).error.value_or("")
                                                   << "\n" << kamailio_->log();
  handle.shared->cancel.cancel();
  handle.task.wait();
  const auto names = fake.names();
  EXPECT_GE(names.size(), 2u);
  for (const auto& name : names) EXPECT_EQ(name, "pbx.local");
}

// A socket that takes every datagram and answers none.
struct SilentPeer {
  SilentPeer() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~SilentPeer() { ::close(fd); }
  // Whether a REGISTER came within `limit`.
  bool got_register(std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0) return false;
    char buf[4096];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    return n > 9 && std::string_view(buf, std::size_t(n)).starts_with("REGISTER ");
  }
  int fd = -1;
  std::uint16_t port = 0;
};

TEST_F(SipLocateKamailio, TheNextSrvTargetRegistersWhenTheFirstIsSilent) {
  SilentPeer silent;
  peers::DnsServer dns("_sip._udp.provider.test. 60 IN SRV 10 10 " + std::to_string(silent.port) +
                       " down.provider.test.\n"
                       "_sip._udp.provider.test. 60 IN SRV 20 10 " + std::to_string(kamailio_->udp) +
                       " up.provider.test.\n"
                       "down.provider.test. 60 IN A 127.0.0.1\nup.provider.test. 60 IN A 127.0.0.1\n");
  dns.point_lookups_here();
  runtime::ManualClock clock;
  runtime::Runtime rt({.clock = &clock});
  const runtime::TimePoint start = clock.now();
  auto handle = sip_ua_spawn(env(rt, clock, std::make_shared<runtime::Notify>()), account());
  // The first REGISTER goes to the silent target; time then passes until
  // its transaction gives up (32 s), and the second target is asked.
  ASSERT_TRUE(silent.got_register(10s));
  EXPECT_TRUE(wait_registered(*handle.shared, 30s, [&] {
    if (clock.now() - start < 300s) clock.advance(250ms);
  })) << sip_status_snapshot(*handle.shared).error.value_or("") << "\n" << kamailio_->log();
  handle.shared->cancel.cancel();
  testing::wait_until([&] {
    if (handle.task.is_finished()) return true;
    clock.advance(50ms);
    return false;
  });
  handle.task.wait();
}

}  // namespace
}  // namespace corvane::sip
