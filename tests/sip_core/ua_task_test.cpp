// The user agent's main task on loopback and the manual clock: failed
// connection attempts shown as errors and followed by growing waits, a wake
// that starts the next attempt at once, a pause or a stop that ends the task
// as disabled, and the Contact each transport gives.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "clock_steps.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/ua/ua_task.hpp"

namespace corvane::sip {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class UaTask : public ::testing::Test {
 protected:
  UaTask() : rt_({.clock = &clock_}) {
    env_.io = &rt_.io();
    env_.clock = &clock_;
    env_.events = [this](std::string_view, json::Value v) {
      auto e = json::read_value<SipStatusEvent>(v);
      std::lock_guard lock(mu_);
      if (e) events_.push_back(e->status);
    };
    account_.id = "t1";
    account_.label = "Birou";
    account_.config.server = "127.0.0.1";
    account_.config.transport = SipTransport::tcp;
    account_.config.username = "100";
    // A port with no listener: every TCP connection is refused at once.
    asio::ip::tcp::acceptor probe(rt_.io(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    account_.config.port = probe.local_endpoint().port();
  }
  void armed(std::uint64_t n) { sip_testing::wait_armed(clock_, n); }
  void step(runtime::Duration d, std::uint64_t delta) { sip_testing::step(clock_, d, delta); }
  std::vector<SipRegStatus> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  runtime::ManualClock clock_;
  runtime::Runtime rt_;
  SipUaEnv env_;
  SipUaAccount account_;
  std::mutex mu_;
  std::vector<SipRegStatus> events_;
};

TEST_F(UaTask, FailedAttemptsWaitLongerAndAWakeRetriesAtOnce) {
  ui_language_set(std::uint8_t(1));
  auto ua = sip_ua_spawn(env_, account_);
  // Each attempt arms the connection limit, then the wait after it.
  armed(2);
  auto first = events();
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0].state, SipRegState::registering);
  EXPECT_EQ(first[0].active_calls, 0u);
  EXPECT_EQ(first[1].state, SipRegState::error);
  EXPECT_TRUE(first[1].error->starts_with("Connection to the server failed: ")) << *first[1].error;
  EXPECT_FALSE(first[1].status_code);
  // The failure is kept as its phrase: read in another language, it follows.
  ASSERT_TRUE(first[1].error_phrase);
  EXPECT_EQ(first[1].error_phrase->code, "sip.stack.failed");
  ui_language_set(UiLanguage::It);
  const auto read_again = sip_status_snapshot(*ua.shared);
  ASSERT_TRUE(read_again.error);
  EXPECT_EQ(read_again.error, "Connessione al server non riuscita: la connessione è stata rifiutata");
  ui_language_set(std::uint8_t(1));
  step(2s, 2);
  step(4s, 2);
  // A wait shorter than 8 s starts nothing; the wake does.
  const auto base = clock_.armed_total();
  clock_.advance(7s);
  ua.shared->wake.notify_one();
  armed(base + 2);
  // Paused, then woken: the task ends and shows disabled.
  ua.shared->paused.store(true);
  ua.shared->wake.notify_one();
  ua.task.wait();
  EXPECT_EQ(events().back().state, SipRegState::disabled);
  EXPECT_FALSE(events().back().error);
  ui_language_set(std::uint8_t(0));
}

TEST_F(UaTask, StopDuringTheWaitEndsDisabled) {
  auto ua = sip_ua_spawn(env_, account_);
  armed(2);
  ua.shared->cancel.cancel();
  ua.task.wait();
  EXPECT_TRUE(ua.shared->finished.load());
  EXPECT_EQ(events().back().state, SipRegState::disabled);
}

TEST_F(UaTask, ContactOfEachTransport) {
  asio::ip::tcp::acceptor listener(rt_.io(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto accepted = rt_.spawn([](asio::ip::tcp::acceptor& l) -> asio::awaitable<void> {
    auto s = co_await l.async_accept(asio::use_awaitable);
    co_await runtime::sleep_for(runtime::system_clock(), 5s);
  }(listener));
  account_.config.port = listener.local_endpoint().port();
  auto tcp = rt_.block_on(sip_connect_attempt(account_, env_));
  ASSERT_TRUE(std::holds_alternative<SipAttempt>(tcp)) << i18n::phrase_text(std::get<i18n::Phrase>(tcp));
  auto& t = std::get<SipAttempt>(tcp);
  const std::string tcp_contact = t.contact->get()->text();
  EXPECT_EQ(tcp_contact, "sip:100@127.0.0.1:" + std::to_string(t.local.port) + ";transport=tcp");
  t.endpoint->shutdown();

  account_.config.transport = SipTransport::udp;
  auto udp = rt_.block_on(sip_connect_attempt(account_, env_));
  ASSERT_TRUE(std::holds_alternative<SipAttempt>(udp));
  auto& u = std::get<SipAttempt>(udp);
  EXPECT_NE(u.local.port, 0);
  EXPECT_EQ(u.contact->get()->text(), "sip:100@127.0.0.1:" + std::to_string(u.local.port));
  EXPECT_EQ(u.endpoint->outbound()->text(), "127.0.0.1:" + std::to_string(*account_.config.port));
  u.endpoint->shutdown();
  accepted.abort();
}

// A rebuilt UDP connection binds the port of the one before when it is
// free (its binding at the registrar stays valid), another one when not.
TEST_F(UaTask, ARebuiltUdpConnectionBindsItsPortAgain) {
  account_.config.transport = SipTransport::udp;
  auto first = rt_.block_on(sip_connect_attempt(account_, env_));
  ASSERT_TRUE(std::holds_alternative<SipAttempt>(first));
  const std::uint16_t port = std::get<SipAttempt>(first).local.port;
  std::get<SipAttempt>(first).endpoint->shutdown();
  const auto end = std::chrono::steady_clock::now() + 5s;
  auto port_free = [&] {
    asio::ip::udp::socket probe(rt_.io());
    boost::system::error_code ec;
    probe.open(asio::ip::udp::v4(), ec);
    if (!ec) probe.bind(asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    return !ec;
  };
  while (!port_free() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  auto again = rt_.block_on(sip_connect_attempt(account_, env_, port));
  ASSERT_TRUE(std::holds_alternative<SipAttempt>(again));
  EXPECT_EQ(std::get<SipAttempt>(again).local.port, port);
  auto taken = rt_.block_on(sip_connect_attempt(account_, env_, port));
  ASSERT_TRUE(std::holds_alternative<SipAttempt>(taken));
  EXPECT_NE(std::get<SipAttempt>(taken).local.port, port);
  EXPECT_NE(std::get<SipAttempt>(taken).local.port, 0);
  std::get<SipAttempt>(again).endpoint->shutdown();
  std::get<SipAttempt>(taken).endpoint->shutdown();
}

TEST_F(UaTask, TlsAttemptWithABrokenTrustStoreFailsBeforeConnecting) {
  account_.config.transport = SipTransport::tls;
  env_.tls_test_ca = "/nonexistent/ca.pem";
  auto r = rt_.block_on(sip_connect_attempt(account_, env_));
  EXPECT_TRUE(i18n::phrase_text(std::get<i18n::Phrase>(r)).starts_with("TLS: ")) << i18n::phrase_text(std::get<i18n::Phrase>(r));
}

}  // namespace
}  // namespace corvane::sip
