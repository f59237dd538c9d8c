// Calls no agent takes, handed to a person: a Zadarma number with calls
// switched off goes to its fallback; a call whose agent can't start goes
// to the fallback or the owner's phone on the SIP side (Zadarma, Telnyx),
// through Twilio's REST API for a call that came from Twilio, or nowhere
// (480). A redirect whose 200 OK can't go out (the caller has gone) counts
// as not redirected.
#include "call_world.hpp"

#include <thread>

#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "engine/live_calls.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/twiml.hpp"

namespace corvane::sip::calls_test {
namespace {

const std::string kOwner = "+40721000222";
const std::string kFallback = "+40721000111";
const std::string kParentSid = "CA0123456789abcdef0123456789abcdef";
const std::string kTwilioSid = "ACa1b2c3d4e5f60718293a4b5c6d7e8f90";
const std::string kTwilioToken = "0123456789abcdef0123456789abcdef";

// The alerts raised while it lives.
class AlertsSeen {
 public:
  AlertsSeen() {
    engine::call_end_hooks_edit([this](engine::CallEndHooks& h) {
      previous_ = h.alert_raise;
      h.alert_raise = [this](engine::EngineContext&, const engine::CallAlert& a) {
        std::lock_guard lock(mu_);
        alerts_.push_back(a);
      };
    });
  }
  ~AlertsSeen() {
    engine::call_end_hooks_edit([this](engine::CallEndHooks& h) { h.alert_raise = previous_; });
  }
  std::vector<engine::CallAlert> all() {
    std::lock_guard lock(mu_);
    return alerts_;
  }

 private:
  std::mutex mu_;
  std::vector<engine::CallAlert> alerts_;
  std::function<void(engine::EngineContext&, const engine::CallAlert&)> previous_;
};

// Moves the clock 20 ms at a time, giving the call's tasks a moment of real
// time after each step, until `done` (by default 4 s of clock time at most:
// below the REFER's own answer limit).
bool nudge_until(CallWorld& w, const std::function<bool()>& done, int steps = 200) {
  for (int i = 0; i < steps && !done(); ++i) {
    w.clock.advance(20ms);
    CallWorld::eventually(done, 50ms);
  }
  return done();
}

// The places of calls past the limit's check and not yet taken, under
// their lock.
std::uint32_t calls_starting(CallWorld& w) {
  auto lock = w.ua->calls_mu.lock();
  return lock ? w.ua->calls_starting : 1000;
}

// The position of the first log line holding `part` (-1 without one).
long log_index(const log::Capture& cap, std::string_view part) {
  const auto records = cap.records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].text.find(part) != std::string::npos) return long(i);
  }
  return -1;
}

// Agents can't start while the gate is closed (an update installing).
void close_start_gate(CallWorld& w) { (void)w.state->engine.sessions->install_gate_try_close(); }

TEST(SipRedirect, AZadarmaNumberWithCallsOffIsAnsweredAndTransferredToItsFallback) {
  log::Capture cap;
  AlertsSeen alerts;
  CallWorld w(SipAccountKind::zadarma);
  w.start([](SipConfig& c) { c.transfer_mode = TransferMode::refer; });
  w.number("+40212345670", true, kFallback);
  w.auto_answer(false);
  SippCall c(sipp_refer_scenario(202, kFallback, false), w.port(), "+40212345670");
  EXPECT_TRUE(nudge_until(w, [&] { return logged(cap, "apelul a fost redirecționat la proprietar (") == 1; }))
      << c.output() << c.errors();
  run_ok(c);
  const long before = log_index(cap, ": „Răspuns automat” este oprit: apelul merge la numărul de rezervă");
  EXPECT_GE(before, 0);
  EXPECT_LT(before, log_index(cap, "apelul a fost redirecționat la proprietar"));
  EXPECT_EQ(w.event_count("call:started"), 0u);  // no agent, no session
  EXPECT_TRUE(alerts.all().empty());
  EXPECT_TRUE(CallWorld::eventually([&] { return w.calls() == 0 && calls_starting(w) == 0; }));
}

// The agent's session fails: by the connection's kind and the number's
// fallback, the SIP side transfers the call or refuses it.
TEST(SipRedirect, AFailedStartGoesToTheFallbackOrTheOwnerWhereTheConnectionAllowsIt) {
  struct Case {
    SipAccountKind kind;
    bool fallback;
    std::optional<std::string> target;  // none: 480
    int refer = 202;                    // the far end's answer to the REFER
  };
  const std::vector<Case> cases = {
      {SipAccountKind::zadarma, false, kOwner},
      {SipAccountKind::zadarma, true, kFallback},
      {SipAccountKind::telnyx, false, kOwner},
      {SipAccountKind::telnyx, true, std::nullopt},
      {SipAccountKind::generic, false, std::nullopt},
      // A refused transfer: the call was answered, and hung up; nobody rescued it.
      {SipAccountKind::zadarma, false, kOwner, 403},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(json::enum_text(k.kind)) + (k.fallback ? " with a fallback" : ""));
    log::Capture cap;
    AlertsSeen alerts;
    CallWorld w(k.kind);
    w.start([](SipConfig& c) { c.transfer_mode = TransferMode::refer; });
    w.number("+40212345670", true, k.fallback ? std::optional<std::string>(kFallback) : std::nullopt);
    w.settings([](Settings& s) { s.alert_phone = kOwner; });
    close_start_gate(w);
    const bool rescued = k.target && k.refer == 202;
    if (k.target) {
      SippCall c(sipp_refer_scenario(k.refer, *k.target, false), w.port(), "+40212345670");
      EXPECT_TRUE(nudge_until(w, [&] {
        return logged(cap, rescued ? "apelul a fost redirecționat la proprietar ("
                                   : "redirecționarea la proprietar a eșuat: [provider] Centrala a refuzat transferul (403).") == 1;
      })) << c.output() << c.errors();
      run_ok(c);
    } else {
      SippCall c(sipp_refused(480, sipp_pcmu()), w.port(), "+40212345670");
      run_ok(c);
      EXPECT_EQ(logged(cap, "apel respins (480): sesiunea agentului nu a pornit"), 1u);
    }
    EXPECT_EQ(logged(cap, "sip: agentul „Ana” nu poate prelua apelul: "), 1u);
    ASSERT_TRUE(CallWorld::eventually([&] { return alerts.all().size() == 1; }));
    const engine::CallAlert alert = alerts.all().front();
    EXPECT_EQ(alert.kind, engine::CallAlert::Kind::failure);
    EXPECT_EQ(alert.rescued, rescued);
    EXPECT_FALSE(alert.message.empty());
    EXPECT_EQ(logged(cap, "apel respins (480)"), k.target ? 0u : 1u);
    // A refused transfer's BYE goes unanswered (sipp has ended): 5 s of
    // clock. The call's place is given back once its task has ended, which
    // may be just after the last line it logs.
    EXPECT_TRUE(nudge_until(w, [&] { return w.calls() == 0 && calls_starting(w) == 0; }, 400));
  }
}

// The fake Twilio API with the account, its call `kParentSid` live.
class TwilioApi {
 public:
  TwilioApi() : dir_("twilio-api") {
    state_ = (dir_.path / "state.json").string();
    std::ofstream(state_) << njson{{"account_sid", kTwilioSid}, {"auth_token", kTwilioToken},
                                   {"friendly_name", "Salon"},   {"status", "active"},
                                   {"numbers", njson::array()},  {"calls", {kParentSid}}}
                                 .dump();
    testing::FakeProviderOptions o;
    o.program = "carriers/twilio_fake.py";
    o.args = {"--state", state_};
    fake_ = std::make_unique<testing::FakeProvider>(std::move(o));
  }
  // The application talks to this fake; `connected`: the account is stored.
  void point(CallWorld& w, bool connected) {
    {
      auto g = w.state->db->lock();
      ASSERT_TRUE(g.ok());
      ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::kTwilioApiBase, njson(fake_->base()).dump()).ok());
      if (!connected) return;
      ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::kTwilioAccountSid, njson(kTwilioSid).dump()).ok());
    }
    // The vault's index store takes the database lock itself.
    ASSERT_TRUE(secret_set(w.state->vault, twilio::kAuthTokenSecret, kTwilioToken).ok());
  }
  std::vector<njson> posts() const {
    std::vector<njson> out;
    for (auto& r : fake_->requests()) {
      if (r.value("method", "") == "POST") out.push_back(r);
    }
    return out;
  }

 private:
  testing::TempFolder dir_;
  std::string state_;
  std::unique_ptr<testing::FakeProvider> fake_;
};

// A call from Twilio's SIP domain whose agent can't start: Twilio is asked
// to dial the owner instead (only for a number without a fallback), and the
// INVITE is refused either way.
TEST(SipRedirect, ATwilioCallWhoseAgentFailsIsRedialledToTheOwnerThroughTwilio) {
  struct Case {
    const char* name;
    bool fallback;
    bool connected;
    bool posted;
  };
  const std::vector<Case> cases = {
      {"no fallback", false, true, true},
      {"a fallback", true, true, false},
      {"no Twilio account", false, false, false},
  };
  const std::string headers = "X-Corvane-ParentSid: " + kParentSid + "\nX-Corvane-To: %2B40212345670\n";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    log::Capture cap;
    AlertsSeen alerts;
    TwilioApi api;
    CallWorld w(SipAccountKind::twilio);
    api.point(w, k.connected);
    w.start([](SipConfig& c) { c.transfer_mode = TransferMode::rest_twilio; });
    w.number("+40212345670", true, k.fallback ? std::optional<std::string>(kFallback) : std::nullopt);
    w.settings([](Settings& s) { s.alert_phone = kOwner; });
    close_start_gate(w);
    SippCall c(sipp_refused(480, sipp_pcmu(), headers), w.port(), "sip-domain");
    run_ok(c);
    EXPECT_EQ(logged(cap, "apel respins (480): sesiunea agentului nu a pornit"), 1u);
    const auto posts = api.posts();
    if (k.posted) {
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(posts[0]["path"], "/2010-04-01/Accounts/" + kTwilioSid + "/Calls/" + kParentSid + ".json");
      EXPECT_EQ(posts[0]["form"], njson::array({njson::array({"Twiml", telephony::twiml_dial(kOwner)})}));
    } else {
      EXPECT_TRUE(posts.empty()) << njson(posts).dump();
    }
    EXPECT_EQ(logged(cap, "sip: redirecționarea la proprietar a eșuat: [missing_key] "), k.connected ? 0u : 1u);
    ASSERT_TRUE(CallWorld::eventually([&] { return alerts.all().size() == 1; }));
    EXPECT_EQ(alerts.all().front().rescued, k.posted);
  }
}

// The caller gives up while the call task waits for the database: the
// redirect finds the dialog ended, sends no 200 OK and rescues nothing.
TEST(SipRedirect, ARedirectWhoseAnswerCantGoOutCountsAsNotRedirected) {
  log::Capture cap;
  AlertsSeen alerts;
  CallWorld w(SipAccountKind::zadarma);
  w.start([](SipConfig& c) { c.transfer_mode = TransferMode::refer; });
  w.number("+40212345670");
  w.settings([](Settings& s) { s.alert_phone = kOwner; });
  close_start_gate(w);
  const std::string scenario = sipp_scenario(
      sipp_invite(sipp_pcmu()) + "<recv response=\"100\"/>\n" +
      "<send><![CDATA[\n\nCANCEL sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n[last_Via:]\n"
      "From: \"Ana\" <sip:+40733000111@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
      "To: <sip:[service]@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 CANCEL\nMax-Forwards: 70\n"
      "Content-Length: 0\n\n]]></send>\n<recv response=\"200\"/>\n<recv response=\"487\"/>\n" + sipp_ack_refusal() +
      // Anything more (a 200 or a 480 to the INVITE) is unexpected: sipp fails.
      "<pause milliseconds=\"1500\"/>\n");
  std::optional<SippCall> c;
  {
    auto held = w.state->db->lock();
    c.emplace(scenario, w.port(), "+40212345670");
    EXPECT_TRUE(CallWorld::eventually([&] {
      auto lock = w.ua->cancelled_mu.lock();
      return !w.ua->cancelled_calls.empty();
    }));
  }
  EXPECT_TRUE(CallWorld::eventually(
      [&] { return logged(cap, "apelul nu a putut fi preluat pentru redirecționare: dialogul s-a încheiat") == 1; }));
  run_ok(*c);
  ASSERT_TRUE(CallWorld::eventually([&] { return alerts.all().size() == 1; }));
  EXPECT_FALSE(alerts.all().front().rescued);
  EXPECT_EQ(logged(cap, "apel respins (480)"), 0u);  // the redirect had the INVITE's answer
  EXPECT_TRUE(CallWorld::eventually([&] { return w.calls() == 0 && calls_starting(w) == 0; }));
}

}  // namespace
}  // namespace corvane::sip::calls_test
