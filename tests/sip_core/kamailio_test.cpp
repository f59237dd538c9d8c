// The connection test and a running registration against kamailio on
// loopback, over UDP, TCP and TLS (certificate not checked, and checked
// against the test CA). Time is the real clock here: every exchange is
// answered at once, and each wait is bounded (the test's own limits and the
// test timeout), so a registrar that stops answering fails the test instead
// of hanging it.
#include <gtest/gtest.h>

#include "peer_process.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/ua/test_run.hpp"
#include "telephony/sip/ua/ua_task.hpp"

namespace corvane::sip {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class KamailioUa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kamailio_ = new peers::Kamailio(); }
  static void TearDownTestSuite() {
    delete kamailio_;
    kamailio_ = nullptr;
  }
  void SetUp() override { ui_language_set(std::uint8_t(1)); }
  void TearDown() override { ui_language_set(std::uint8_t(0)); }

  SipUaAccount account(SipTransport transport, std::string password = "pw100") {
    SipUaAccount a;
    a.id = "test";
    a.label = "kamailio";
    a.password = std::move(password);
    a.config.server = "127.0.0.1";
    a.config.transport = transport;
    a.config.port = transport == SipTransport::udp ? kamailio_->udp
                    : transport == SipTransport::tcp ? kamailio_->tcp
                                                     : kamailio_->tls;
    a.config.username = "100";
    return a;
  }
  SipUaEnv env(std::optional<std::string> ca = std::nullopt) {
    SipUaEnv e;
    e.io = &rt_.io();
    e.clock = &runtime::system_clock();
    e.events = [](std::string_view, json::Value) {};
    e.tls_test_ca = std::move(ca);
    return e;
  }
  SipTestResult test(SipUaAccount a, SipUaEnv e) { return rt_.block_on(sip_account_test_run(std::move(a), std::move(e))); }

  static peers::Kamailio* kamailio_;
  runtime::Runtime rt_;
};
peers::Kamailio* KamailioUa::kamailio_ = nullptr;

TEST_F(KamailioUa, ConnectionTestOverEveryTransport) {
  struct Case {
    SipTransport transport;
    bool verify;
  };
  for (const Case& c : {Case{SipTransport::udp, true}, Case{SipTransport::tcp, true}, Case{SipTransport::tls, false},
                        Case{SipTransport::tls, true}}) {
    auto a = account(c.transport);
    a.config.tls_verify = c.verify;
    auto r = test(a, env(kamailio_->ca_file()));
    EXPECT_TRUE(r.ok) << r.message << "\n" << kamailio_->log();
    EXPECT_EQ(r.status_code, 200);
    EXPECT_EQ(r.message, "Registration succeeded (600 s). The test registration was removed.");
    EXPECT_EQ(r.expires_s, 600u);
    ASSERT_TRUE(r.public_addr);
    EXPECT_TRUE(r.public_addr->starts_with("127.0.0.1:")) << *r.public_addr;
  }
}

TEST_F(KamailioUa, ConnectionTestFailures) {
  // A wrong password: the challenge is answered once, then refused.
  auto r = test(account(SipTransport::udp, "wrong"), env());
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.status_code);
  EXPECT_TRUE(*r.status_code == 401 || *r.status_code == 403) << r.message;
  EXPECT_TRUE(r.message.ends_with(": the username or password wasn't accepted.") ||
              r.message.ends_with(": the server rejects the account (wrong password or account not allowed to register)."))
      << r.message;
  // A certificate checked against the system roots is refused (the test CA is not among them).
  auto tls = account(SipTransport::tls);
  r = test(tls, env());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.message.starts_with("TLS: the secure connection failed: ")) << r.message;
  EXPECT_FALSE(r.status_code);
  // A name that does not resolve.
  auto bad = account(SipTransport::udp);
  bad.config.server = "nonexistent.invalid";
  r = test(bad, env());
  EXPECT_TRUE(r.message.starts_with("DNS: “nonexistent.invalid” ")) << r.message;
  EXPECT_FALSE(r.status_code);
}

TEST_F(KamailioUa, RunningUserAgentRegistersOverEveryTransport) {
  for (SipTransport t : {SipTransport::udp, SipTransport::tcp, SipTransport::tls}) {
    auto a = account(t);
    a.id = "k";
    a.config.keepalive = false;
    auto registered = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<runtime::Notify>();
    auto e = env(kamailio_->ca_file());
    e.events = [registered, done](std::string_view, json::Value v) {
      auto ev = json::read_value<SipStatusEvent>(v);
      if (ev && ev->status.state == SipRegState::registered) {
        registered->store(true);
        done->notify_one();
      }
    };
    auto handle = sip_ua_spawn(e, a);
    // Waits for the registered status, at most 20 s.
    auto waited = rt_.block_on([](std::shared_ptr<runtime::Notify> done, asio::io_context& io) -> asio::awaitable<SipWake> {
      runtime::CancelToken never;
      co_return co_await sip_wait_first(io, runtime::system_clock(), never, done.get(),
                                        runtime::system_clock().now() + 20s);
    }(done, rt_.io()));
    EXPECT_EQ(waited, SipWake::woken) << "transport " << int(t) << "\n" << kamailio_->log();
    auto s = sip_status_snapshot(*handle.shared);
    EXPECT_EQ(s.state, SipRegState::registered) << s.error.value_or("");
    EXPECT_EQ(s.expires_s, 600u);
    handle.shared->cancel.cancel();
    handle.task.wait();
    EXPECT_EQ(sip_status_snapshot(*handle.shared).state, SipRegState::disabled);
  }
}

}  // namespace
}  // namespace corvane::sip
