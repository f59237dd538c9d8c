// The user agent against sipp on loopback. Registrars: Min-Expires twice
// then the back-off, refusals forever, no answer, other devices, keep-alive
// answered 405, keep-alive answers that see us elsewhere than the
// registration's, a short grant refreshed, pause and stop. Callers, with a
// dialog handler of the test: an answered call ended by the caller, a
// cancelled one, the fixed answers outside dialogs, and a caller that is
// not the registrar. The user agent's time is the manual clock; sipp runs
// in real time and every wait on it is bounded.
#include <gtest/gtest.h>

#include "peer_process.hpp"
#include "clock_steps.hpp"
#include "runtime/runtime.hpp"
#include "telephony/sip/ua/register_loop.hpp"
#include "telephony/sip/ua/test_run.hpp"
#include "telephony/sip/ua/ua_task.hpp"

namespace corvane::sip {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using peers::Sipp;

// What the test's dialog handler saw.
struct CallLog {
  std::mutex mu;
  std::vector<stack::SipDialogStateKind> states;
  std::vector<stack::SipDialogEnd> ends;
  std::atomic<bool> answer{true};
};

class SippUa : public ::testing::Test {
 protected:
  SippUa() : rt_({.clock = &clock_}) {}
  void TearDown() override {
    loop_.abort();
    if (attempt_) attempt_->endpoint->shutdown();
  }

  // A registrar scenario on a free port, and the user agent's attempt toward it.
  void start(const std::string& scenario, int calls, bool keepalive = false, std::uint32_t interval = 3600) {
    registrar_.emplace(scenario, peers::free_port(), calls);
    account_.id = "s1";
    account_.label = "sipp";
    account_.password = "pw";
    account_.config.server = "127.0.0.1";
    account_.config.port = registrar_->port();
    account_.config.username = "100";
    account_.config.keepalive = keepalive;
    account_.config.keepalive_interval_s = interval;
    env_.io = &rt_.io();
    env_.clock = &clock_;
    env_.events = [](std::string_view, json::Value) {};
    env_.dialog_task = [log = log_](stack::SipDialogStateReceiver rx, std::shared_ptr<SipUaShared>,
                                    std::shared_ptr<stack::SipDialogLayer> layer) -> asio::awaitable<void> {
      for (;;) {
        auto s = co_await rx.recv();
        if (!s) co_return;
        {
          std::lock_guard lock(log->mu);
          log->states.push_back(s->kind);
          if (s->end) log->ends.push_back(*s->end);
        }
        auto d = layer->find(s->id);
        if (s->kind == stack::SipDialogStateKind::calling && d) {
          co_await d->ringing();
          if (log->answer) co_await d->accept("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                              "m=audio 40000 RTP/AVP 0\r\n");
        } else if (s->transaction) {
          co_await s->transaction->reply(200);
        } else if (s->kind == stack::SipDialogStateKind::terminated) {
          layer->remove(s->id);
        }
      }
    };
    ua_ = std::make_shared<SipUaShared>(account_, env_);
    auto made = rt_.block_on(sip_connect_attempt(account_, env_));
    ASSERT_TRUE(std::holds_alternative<SipAttempt>(made)) << i18n::phrase_text(std::get<i18n::Phrase>(made));
    attempt_.emplace(std::get<SipAttempt>(std::move(made)));
  }
  void run() {
    SipRegisterLoopArgs args{attempt_->local, attempt_->endpoint, attempt_->dialogs, attempt_->contact,
                             attempt_->token, attempt_->local_ip, ua_, attempt_->resolved};
    loop_ = rt_.spawn(sip_register_loop(std::move(args)));
  }
  void armed(std::uint64_t n) { sip_testing::wait_armed(clock_, n); }
  void step(runtime::Duration d, std::uint64_t delta) { sip_testing::step(clock_, d, delta); }
  void registrar_done() {
    auto rc = registrar_->wait();
    ASSERT_TRUE(rc) << "sipp still running";
    EXPECT_EQ(*rc, 0) << registrar_->errors();
  }
  void caller(const std::string& scenario, const char* ip = "127.0.0.1") {
    Sipp call(scenario, peers::free_port(SOCK_DGRAM, ip), 1, attempt_->local.text(), ip);
    auto rc = call.wait();
    ASSERT_TRUE(rc) << scenario << ": sipp still running";
    EXPECT_EQ(*rc, 0) << scenario << ": " << call.errors();
  }
  SipRegStatus status() { return sip_status_snapshot(*ua_); }

  runtime::ManualClock clock_;
  runtime::Runtime rt_;
  SipUaAccount account_;
  SipUaEnv env_;
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::optional<Sipp> registrar_;
  std::shared_ptr<SipUaShared> ua_;
  std::optional<SipAttempt> attempt_;
  runtime::JoinHandle<std::optional<std::string>> loop_;
};

TEST_F(SippUa, MinExpiresTwiceThenBackoff) {
  start("reg_min_expires", 1);
  run();
  armed(7);  // three REGISTERs at once, then the wait
  EXPECT_EQ(status().status_code, 423);
  step(16s, 3);
  EXPECT_EQ(status().state, SipRegState::registered);
  EXPECT_EQ(status().expires_s, 3600u);
  registrar_done();
}

TEST_F(SippUa, RefusedForever) {
  start("reg_forbidden", 1);
  run();
  armed(3);
  for (auto d : {16s, 32s, 60s, 60s}) step(d, 3);
  EXPECT_EQ(status().status_code, 403);
  EXPECT_EQ(status().state, SipRegState::error);
  EXPECT_FALSE(loop_.is_finished());
  registrar_done();
}

TEST_F(SippUa, NoAnswerRetriesThenTimeout) {
  start("reg_silent", 1);
  run();
  armed(2);
  const std::vector<runtime::Duration> resends = {500ms, 1s, 2s, 4s, 4s, 4s, 4s, 4s, 4s, 4s};
  for (int n = 0; n < 3; ++n) {
    for (auto d : resends) step(d, 1);
    const auto base = clock_.armed_total();
    clock_.advance(500ms);  // timer F
    if (n == 2) break;
    armed(base + 1);
    step(n == 0 ? 4s : 8s, 2);
  }
  EXPECT_EQ(loop_.wait(), "timeout");
  registrar_done();
}

TEST_F(SippUa, OtherDevices) {
  start("reg_bindings", 1);
  run();
  armed(3);
  EXPECT_EQ(status().state, SipRegState::registered);
  EXPECT_EQ(status().other_devices, 1u);
  EXPECT_EQ(status().expires_s, 600u);
  registrar_done();
}

TEST_F(SippUa, KeepaliveAnswered405) {
  start("reg_options", 3, true, 10);
  run();
  armed(3);
  step(10s, 3);  // a ping (its limit, timer E), answered, then the wait
  step(10s, 3);
  registrar_done();
  EXPECT_EQ(status().state, SipRegState::registered);
}

// A registrar whose keep-alive answers see us elsewhere than its REGISTER
// answers (an rport filled in for OPTIONS only): the binding is where the
// REGISTER's answer places it, and pings that keep saying the same thing
// register nothing more (the scenario fails on a REGISTER before the
// removal).
TEST_F(SippUa, KeepaliveAnswersSeeingUsElsewhereRegisterNothingMore) {
  start("reg_keepalive_view", 4, true, 10);
  run();
  armed(3);
  for (int ping = 0; ping < 3; ++ping) step(10s, 3);  // a ping (its limit, timer E), answered, then the wait
  EXPECT_EQ(status().state, SipRegState::registered);
  EXPECT_EQ(status().public_addr, "127.0.0.1");
  ua_->cancel.cancel();
  registrar_done();  // the removal came, and no REGISTER before it
}

TEST_F(SippUa, GrantOf11SecondsRefreshesEvery5) {
  start("reg_refresh", 1);
  run();
  armed(3);
  step(5s, 3);
  step(5s, 3);
  EXPECT_EQ(status().expires_s, 11u);
  registrar_done();
}

TEST_F(SippUa, PauseUnregistersAndEnds) {
  start("reg_unregister", 1);
  run();
  armed(3);
  ua_->paused.store(true);
  ua_->wake.notify_one();
  EXPECT_EQ(loop_.wait(), std::nullopt);
  EXPECT_EQ(status().state, SipRegState::disabled);
  registrar_done();
}

TEST_F(SippUa, StopUnregisters) {
  start("reg_unregister", 1);
  run();
  armed(3);
  ua_->cancel.cancel();
  EXPECT_EQ(loop_.wait(), std::nullopt);
  registrar_done();
}

TEST_F(SippUa, Callers) {
  start("reg_unregister", 1);
  run();
  armed(3);
  ASSERT_EQ(status().state, SipRegState::registered);

  caller("call_answer");
  caller("call_requests");
  log_->answer = false;
  caller("call_cancel");
  caller("call_forbidden", "127.0.0.2");
  {
    std::lock_guard lock(log_->mu);
    EXPECT_EQ(log_->ends, (std::vector<stack::SipDialogEnd>{stack::SipDialogEnd::remote_bye,
                                                            stack::SipDialogEnd::cancelled}));
  }
  ua_->cancel.cancel();
  EXPECT_EQ(loop_.wait(), std::nullopt);
  registrar_done();
}

// The whole user agent, spawned as the registry does: registering at once,
// registered, and disabled once stopped.
TEST_F(SippUa, SpawnedUserAgentRegistersAndStops) {
  registrar_.emplace("reg_unregister", peers::free_port(), 1);
  SipUaAccount account;
  account.id = "s2";
  account.label = "sipp";
  account.config.server = "127.0.0.1";
  account.config.port = registrar_->port();
  account.config.username = "100";
  account.config.keepalive = false;
  SipUaEnv env;
  env.io = &rt_.io();
  env.clock = &clock_;
  auto seen = std::make_shared<std::pair<std::mutex, std::vector<SipRegState>>>();
  env.events = [seen](std::string_view, json::Value v) {
    auto e = json::read_value<SipStatusEvent>(v);
    std::lock_guard lock(seen->first);
    if (e) seen->second.push_back(e->status.state);
  };
  auto handle = sip_ua_spawn(env, account);
  armed(3);
  EXPECT_EQ(sip_status_snapshot(*handle.shared).state, SipRegState::registered);
  handle.shared->cancel.cancel();
  handle.task.wait();
  std::lock_guard lock(seen->first);
  EXPECT_EQ(seen->second, (std::vector<SipRegState>{SipRegState::registering, SipRegState::registered,
                                                    SipRegState::disabled}));
  registrar_done();
}


// The connection test against sipp registrars, on the manual clock.
class SippTestRun : public ::testing::Test {
 protected:
  SippTestRun() : rt_({.clock = &clock_}) {
    env_.io = &rt_.io();
    env_.clock = &clock_;
    ui_language_set(std::uint8_t(1));
  }
  ~SippTestRun() override { ui_language_set(std::uint8_t(0)); }
  runtime::JoinHandle<SipTestResult> start(const std::string& scenario, std::uint32_t expires = 600) {
    registrar_.emplace(scenario, peers::free_port(), 1);
    SipUaAccount a;
    a.id = "test";
    a.password = "pw";
    a.config.server = "127.0.0.1";
    a.config.port = registrar_->port();
    a.config.username = "100";
    a.config.register_expires = expires;
    return rt_.spawn(sip_account_test_run(a, env_));
  }
  void armed(std::uint64_t n) { sip_testing::wait_armed(clock_, n); }

  runtime::ManualClock clock_;
  runtime::Runtime rt_;
  SipUaEnv env_;
  std::optional<Sipp> registrar_;
};

TEST_F(SippTestRun, ThreeRaisedIntervalsDoNotComplete) {
  auto run = start("reg_min_expires");
  auto r = run.wait();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Registration didn't complete.");
  EXPECT_FALSE(r.status_code);
  EXPECT_FALSE(r.expires_s);
}

TEST_F(SippTestRun, RefusalGivesItsCodeAndSentence) {
  auto run = start("reg_forbidden");
  auto r = run.wait();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status_code, 403);
  EXPECT_EQ(r.message,
            "403 Forbidden: the server rejects the account (wrong password or account not allowed to register).");
}

TEST_F(SippTestRun, NoAnswerWithin20Seconds) {
  auto run = start("reg_silent");
  armed(2);  // the 20 s limit and timer E
  const std::vector<runtime::Duration> resends = {500ms, 1s, 2s, 4s, 4s, 4s};
  for (auto d : resends) sip_testing::step(clock_, d, 1);  // resent at 0.5, 1.5, 3.5, 7.5, 11.5, 15.5 s
  clock_.advance(4500ms);                                   // 20 s
  auto r = run.wait();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "The SIP server didn't respond within 20 s.");
  EXPECT_FALSE(r.status_code);
  EXPECT_EQ(r.elapsed_ms, 20000u);
}

TEST_F(SippTestRun, UnansweredRemovalStillSucceedsAfter5Seconds) {
  // The registrar answers the registration (with a second binding) and then
  // nothing: the removal is given up after 5 s.
  auto run = start("reg_bindings");
  armed(4);  // the 20 s limit, timer E, then the removal's 5 s limit and its timer E
  clock_.advance(5s);
  auto r = run.wait();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status_code, 200);
  EXPECT_EQ(r.expires_s, 600u);
  EXPECT_EQ(r.message, "Registration succeeded (600 s). The test registration was removed.");
  EXPECT_EQ(r.elapsed_ms, 5000u);
}

}  // namespace
}  // namespace corvane::sip
