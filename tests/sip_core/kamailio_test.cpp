// The connection test and a running registration against kamailio on
// loopback, over UDP, TCP and TLS (certificate not checked, and checked
// against the test CA). Time is the real clock here: every exchange is
// answered at once, and each wait is bounded (the test's own limits and the
// test timeout), so a registrar that stops answering fails the test instead
// of hanging it.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <future>
#include <mutex>
#include <thread>
#include <set>

#include "base/log.hpp"
#include "clock_steps.hpp"
#include "peer_process.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/stack/transport.hpp"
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

// A TCP relay in front of kamailio's TCP port, on a thread of its own: it
// refuses connections until opened (bound, not listening), then pipes each
// one to kamailio; drop() closes every connection it holds, as a NAT that
// forgot the mapping or a restarted proxy does.
class TcpRelay {
 public:
  explicit TcpRelay(std::uint16_t target) : target_(target), acceptor_(io_) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      auto work = asio::make_work_guard(io_);
      io_.run();
    });
  }
  ~TcpRelay() {
    io_.stop();
    thread_.join();
  }
  // Returns once it listens.
  void open() {
    std::promise<void> listening;
    asio::post(io_, [this, &listening] {
      acceptor_.listen();
      accept();
      listening.set_value();
    });
    listening.get_future().wait();
  }
  void drop() {
    asio::post(io_, [this] {
      for (auto& s : sockets_) {
        boost::system::error_code ec;
        s->close(ec);
      }
      sockets_.clear();
    });
  }
  std::uint16_t port = 0;

 private:
  using Socket = std::shared_ptr<asio::ip::tcp::socket>;
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      auto near = std::make_shared<asio::ip::tcp::socket>(std::move(s));
      auto far = std::make_shared<asio::ip::tcp::socket>(io_);
      far->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), target_), ec);
      if (!ec) {
        sockets_ = {near, far};
        pipe(near, far);
        pipe(far, near);
      }
      accept();
    });
  }
  void pipe(Socket from, Socket to) {
    auto buf = std::make_shared<std::array<char, 8192>>();
    from->async_read_some(asio::buffer(*buf), [this, from, to, buf](boost::system::error_code ec, std::size_t n) {
      if (ec) {
        to->close(ec);
        return;
      }
      asio::async_write(*to, asio::buffer(*buf, n), [this, from, to, buf](boost::system::error_code ec, std::size_t) {
        if (!ec) pipe(from, to);
      });
    });
  }
  std::uint16_t target_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<Socket> sockets_;
  std::thread thread_;
};

// A TCP connection that the far side drops is seen at once and rebuilt
// after the first step of the back-off: the registration it had made reset
// the count of the attempts that failed before it (else the wait would be
// 16 s). The user agent's clock is the manual one.
TEST_F(KamailioUa, ADroppedConnectionIsRebuiltAtOnce) {
  TcpRelay relay(kamailio_->tcp);
  runtime::ManualClock clock;
  runtime::Runtime rt({.clock = &clock});
  auto a = account(SipTransport::tcp);
  a.id = "k";
  a.config.port = relay.port;
  a.config.keepalive = false;
  auto registrations = std::make_shared<std::atomic<int>>(0);
  auto last = std::make_shared<std::atomic<int>>(-1);
  SipUaEnv e;
  e.io = &rt.io();
  e.clock = &clock;
  e.events = [registrations, last](std::string_view, json::Value v) {
    auto ev = json::read_value<SipStatusEvent>(v);
    if (!ev) return;
    const int state = int(ev->status.state);
    if (last->exchange(state) != state && ev->status.state == SipRegState::registered) ++*registrations;
  };
  // Polls in real time, bounded.
  auto eventually = [](const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!cond() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    return cond();
  };
  log::Capture cap;
  auto reconnects = [&] {
    std::size_t n = 0;
    for (const auto& r : cap.records()) n += r.text.starts_with("sip[kamailio]: reconectare (");
    return n;
  };
  auto handle = sip_ua_spawn(e, a);
  // Three refused attempts (each arms its connection limit, then its wait),
  // then the 8 s wait ends with the relay open.
  sip_testing::wait_armed(clock, 2);
  sip_testing::step(clock, 2s, 2);
  sip_testing::step(clock, 4s, 2);
  relay.open();
  clock.advance(8s);
  ASSERT_TRUE(eventually([&] { return registrations->load() == 1; })) << kamailio_->log();
  // Settled: every REGISTER answered, the loop waiting for its refresh.
  // (Nothing armed for 200 ms of real time.)
  std::uint64_t armed = clock.armed_total();
  auto quiet_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] {
    if (clock.armed_total() != armed) {
      armed = clock.armed_total();
      quiet_since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - quiet_since >= 200ms;
  }));
  relay.drop();
  // The loop ends at once and the back-off is its only timer.
  ASSERT_TRUE(eventually([&] { return reconnects() == 1 && clock.armed_total() == armed + 1; }))
      << "the drop went unnoticed";
  clock.advance(2s);
  EXPECT_TRUE(eventually([&] { return registrations->load() == 2; })) << kamailio_->log();
  handle.shared->cancel.cancel();
  handle.task.wait();
}

// Sends `count` OPTIONS to the registrar on `transport`, each with a Call-ID
// of its own (each is answered, with a 405); the first send error, if any.
asio::awaitable<std::optional<std::string>> send_options(std::shared_ptr<stack::SipTransport> transport,
                                                         stack::SipAddress server, int task, int count) {
  const std::string via = std::string(stack::sip_proto_name(transport->proto())) + " " + transport->local().text();
  for (int i = 0; i < count; ++i) {
    const std::string id = "t" + std::to_string(task) + "-" + std::to_string(i);
    stack::SipMessage m;
    m.method = "OPTIONS";
    m.uri = "sip:127.0.0.1";
    m.add_header("Via", "SIP/2.0/" + via + ";branch=z9hG4bK" + id);
    m.add_header("Max-Forwards", "70");
    m.add_header("From", "<sip:probe@127.0.0.1>;tag=" + id);
    m.add_header("To", "<sip:127.0.0.1>");
    m.add_header("Call-ID", id);
    m.add_header("CSeq", "1 OPTIONS");
    m.add_header("Content-Length", "0");
    auto sending = transport->send(stack::sip_serialize(m), server);
    if (auto err = co_await std::move(sending)) co_return err;
  }
  co_return std::nullopt;
}

// Several tasks write on one stream connection while its reader waits on
// it, on four network threads: every request is answered and the
// connection never fails. A TLS stream's engine taken from two threads at
// once loses or garbles records here.
TEST_F(KamailioUa, TasksOnManyThreadsShareOneStreamConnection) {
  runtime::Runtime rt(runtime::RuntimeOptions{.network_threads = 4});
  constexpr int kTasks = 8, kEach = 40;
  for (stack::SipProto proto : {stack::SipProto::tcp, stack::SipProto::tls}) {
    SCOPED_TRACE(std::string(stack::sip_proto_name(proto)));
    const stack::SipAddress server{asio::ip::make_address("127.0.0.1"),
                                   proto == stack::SipProto::tcp ? kamailio_->tcp : kamailio_->tls};
    stack::SipTransportResult connected =
        proto == stack::SipProto::tcp
            ? rt.block_on(stack::sip_tcp_connect(rt.io().get_executor(), server))
            : rt.block_on(stack::sip_tls_connect(rt.io().get_executor(), server,
                                                 stack::SipTlsOptions{true, "127.0.0.1", kamailio_->ca_file()}));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<stack::SipTransport>>(connected))
        << std::get<std::string>(connected);
    auto transport = std::get<std::shared_ptr<stack::SipTransport>>(connected);

    std::mutex mu;
    std::set<std::string> answered;
    auto all = std::make_shared<runtime::Notify>();
    auto reader = rt.spawn(transport->receive([&](stack::SipInbound in) {
      auto* m = std::get_if<stack::SipMessage>(&in.item);
      if (!m || m->request) return;
      std::lock_guard lock(mu);
      answered.insert(std::string(m->header("Call-ID").value_or("")));
      if (answered.size() == std::size_t(kTasks * kEach)) all->notify_one();
    }));
    std::vector<runtime::JoinHandle<std::optional<std::string>>> senders;
    for (int t = 0; t < kTasks; ++t) senders.push_back(rt.spawn(send_options(transport, server, t, kEach)));
    for (auto& s : senders) EXPECT_EQ(s.wait(), std::nullopt);
    auto waited = rt.block_on([](std::shared_ptr<runtime::Notify> all, asio::io_context& io) -> asio::awaitable<SipWake> {
      runtime::CancelToken never;
      co_return co_await sip_wait_first(io, runtime::system_clock(), never, all.get(),
                                        runtime::system_clock().now() + 20s);
    }(all, rt.io()));
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(waited, SipWake::woken) << answered.size() << " of " << kTasks * kEach << " answered";
    }
    EXPECT_FALSE(reader.is_finished());
    transport->close();
    reader.wait();
  }
}

}  // namespace
}  // namespace corvane::sip
