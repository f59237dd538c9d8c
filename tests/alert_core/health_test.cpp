// The hourly health watch: its schedule on the manual clock, the retry
// delays, the Twilio balance reading and the carrier check against the
// stateful Twilio fake with the bound chat as the alert target.
#include <gtest/gtest.h>

#include "alert_channels/carriers.hpp"
#include "alerts/core.hpp"
#include "alerts/health.hpp"
#include "base/log.hpp"
#include "commands/engine_host.hpp"
#include "db/agents.hpp"
#include "providers/hub.hpp"
#include "i18n/language.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace corvane::alerts_test {
namespace {

using namespace std::chrono_literals;
using provider_commands_test::route;

TEST(HealthRetry, DoublesFromAMinuteToAQuarterOfAnHour) {
  // The delay is 60 s times 2 to the power n, capped at 900 s: n = 3 gives 480, while n = 4 would
  // give 960 and is cut to 900.
  const int want[] = {60, 120, 240, 480, 900, 900, 900};
  for (std::uint32_t n = 0; n < 7; ++n) {
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(alerts::health_retry_delay(n)).count(), want[n]) << n;
  }
  // Doubling 1000 times would overflow the integer count, so the cap has to hold for large n too.
  EXPECT_EQ(alerts::health_retry_delay(1000), runtime::Duration(900s));
}

TEST(HealthBalance, AmountTextAndTheTwilioReply) {
  // Only the text is rounded. The limit is compared with the unrounded amount, so 4.999 still
  // counts as below five while it is shown as 5.00.
  EXPECT_EQ(alerts::balance_amount_text(4.999, "USD"), "5.00 USD");
  EXPECT_EQ(alerts::balance_amount_text(4.1, "EUR"), "4.10 EUR");
  ui_language_set(UiLanguage::En);
  // The balance may be a string with spaces around it, and a missing currency is read as USD.
  auto text = alerts::twilio_balance_parse(R"({"balance":" 12.50 ","account_sid":"AC"})");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->balance, 12.5);
  EXPECT_EQ(text->currency, "USD");
  // A plain JSON number is accepted as well, and a negative balance is kept, not treated as an
  // error.
  auto number = alerts::twilio_balance_parse(R"({"balance":-1.25,"currency":"EUR"})");
  ASSERT_TRUE(number.ok());
  EXPECT_EQ(number->balance, -1.25);
  EXPECT_EQ(number->currency, "EUR");
  // Valid JSON without a usable number always gives this one message. Text that is not JSON at all
  // gets the other message, checked after the loop.
  for (const char* body : {R"({"balance":"twelve"})", R"({"balance":null})", R"({})", R"({"balance":""})"}) {
    auto r = alerts::twilio_balance_parse(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().code, "provider");
    EXPECT_EQ(r.error().message, "Twilio didn't send the account balance.");
  }
  auto bad = alerts::twilio_balance_parse("<html>");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message.starts_with("Account balance: unexpected Twilio response: ")) << bad.error().message;
}

// The schedule alone, with runs and checks that only note the clock.
struct Schedule {
  // Declared before rt, which holds a pointer to it, so the clock is still there when the runtime
  // is destroyed.
  runtime::ManualClock clock;
  runtime::Runtime rt{runtime::RuntimeOptions{1, 1, &clock}};
  // Guards calls, which the runtime's coroutines fill while the test thread reads it through seen.
  std::mutex mu;
  std::vector<std::pair<char, std::int64_t>> calls;  // 'r' run, 'c' carrier check; seconds since start
  runtime::TimePoint start = clock.now();
  // Has to be set before the schedule is spawned: calling an empty std::function throws.
  std::function<bool(char, std::int64_t)> retry;    // the outcome of each call
  runtime::Duration run_length{0};

  std::int64_t since() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
  }
  boost::asio::awaitable<bool> call(char kind) {
    // Taken before any sleep, so a long run is recorded at the second it started.
    const std::int64_t at = since();
    {
      // The inner block releases the lock before the co_await below. Held across the suspension,
      // it would keep seen waiting and might be unlocked on another thread.
      std::lock_guard lock(mu);
      calls.emplace_back(kind, at);
    }
    // Sleeps on the manual clock, so a long run takes no real time and ends only as run_until
    // advances the clock.
    if (kind == 'r' && run_length.count() > 0) co_await runtime::sleep_for(clock, run_length);
    co_return retry(kind, at);
  }
  // Advances one timer at a time until `until` seconds have passed.
  void run_until(std::int64_t until) {
    while (since() < until) {
      // Waits until some timer is set before moving the clock. Without this, the clock could run
      // ahead while the schedule is still handling a call, and the recorded seconds would be
      // wrong.
      ASSERT_TRUE(clock.wait_pending(1));
      clock.advance(1s);
    }
  }
  std::vector<std::pair<char, std::int64_t>> seen() {
    std::lock_guard lock(mu);
    return calls;
  }
};

TEST(HealthSchedule, FirstAfterTwoMinutesThenHourlyFromEachStart) {
  Schedule s;
  // No call asks for a retry, so no carrier check may appear between the runs.
  s.retry = [](char, std::int64_t) { return false; };
  auto task = s.rt.spawn(alerts::health_schedule(
      s.clock, [&] { return s.call('r'); }, [&] { return s.call('c'); }));
  s.run_until(119);
  EXPECT_TRUE(s.seen().empty());
  // run_until does not wait after its last step, so the target lies some seconds past the last
  // expected call. Those extra steps each need a pending timer, which gives the call time to be
  // recorded.
  s.run_until(7330);
  // The first run comes at 120 s, and each later one 3600 s after the start of the one before:
  // 3720, then 7320.
  EXPECT_EQ(s.seen(), (std::vector<std::pair<char, std::int64_t>>{{'r', 120}, {'r', 3720}, {'r', 7320}}));
  task.abort();
}

TEST(HealthSchedule, RetriesDoubleAndStopBeforeTheNextRun) {
  Schedule s;
  // The first run asks for a retry and each check asks again, so only the next hourly run can end
  // the series. The run at 3720 returns false and starts no new one.
  s.retry = [](char kind, std::int64_t at) { return kind == 'c' || at == 120; };
  auto task = s.rt.spawn(alerts::health_schedule(
      s.clock, [&] { return s.call('r'); }, [&] { return s.call('c'); }));
  s.run_until(3725);
  // The delays 60, 120, 240, 480, 900 and 900 add up from 120 to 180, 300, 540, 1020, 1920 and
  // 2820. One more would fall at 3720, the time of the next run, so it is not made.
  EXPECT_EQ(s.seen(), (std::vector<std::pair<char, std::int64_t>>{{'r', 120},
                                                                  {'c', 180},
                                                                  {'c', 300},
                                                                  {'c', 540},
                                                                  {'c', 1020},
                                                                  {'c', 1920},
                                                                  {'c', 2820},
                                                                  {'r', 3720}}));
  task.abort();
}

TEST(HealthSchedule, ARunLongerThanAnHourStartsTheNextAtOnce) {
  Schedule s;
  s.retry = [](char, std::int64_t) { return false; };
  s.run_length = 4000s;
  auto task = s.rt.spawn(alerts::health_schedule(
      s.clock, [&] { return s.call('r'); }, [&] { return s.call('c'); }));
  s.run_until(4125);
  // The run lasts from 120 to 4120, past the 3720 at which the next was due. That one starts as
  // soon as the first ends, without overlapping it.
  EXPECT_EQ(s.seen(), (std::vector<std::pair<char, std::int64_t>>{{'r', 120}, {'r', 4120}}));
  task.abort();
}

// The carrier check on the stateful Twilio fake, the bound chat receiving
// what is raised.
struct CarrierWorld {
  explicit CarrierWorld(njson balance_reply, njson account_routes = njson::array(), njson numbers = njson::array())
      : twilio("twilio_fake.py", twilio_account(std::move(numbers)), with_balance(std::move(account_routes), balance_reply)) {
    // The chat must be bound before a check, since an alert without a target is neither stored nor
    // sent.
    engine_install(a.w.app, a.w.rt);
    a.bind_chat();
    connect_twilio(a, twilio);
  }
  static njson with_balance(njson routes, const njson& reply) {
    // Appended after the test's own routes. A test that passes its own Balance.json route counts
    // on that one being matched before this reply.
    routes.push_back(route("GET", std::string("/2010-04-01/Accounts/") + kTwilioSid + "/Balance.json", {{"json", reply}}));
    return routes;
  }
  // Returns whether the check wants to be repeated, once the alerts it raised have been delivered.
  bool check() {
    bool retry = a.w.rt.block_on(alerts::carrier_check(a.w.state, a.w.rt));
    EXPECT_TRUE(alerts::alert_deliveries_wait(*a.w.state, std::chrono::seconds(30)));
    return retry;
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : a.requests_to("/sendMessage")) out.push_back(r["json"]["text"]);
    return out;
  }
  AlertWorld a;
  testing::CarrierFake twilio;
};

TEST(HealthRun, EachCloudProviderOfTheActiveAgentsIsTestedOnce) {
  // Two agents listen through Deepgram; Sarvam and Rime have no probe, a
  // local model needs none, and a paused agent's Gladia is not relied on.
  ui_language_set(UiLanguage::En);
  AlertWorldOptions o;
  // Deepgram refuses the key, which is the one problem to be found. Gladia would answer normally,
  // so a wrong test of it would show only in the request count below.
  o.routes = njson::array({route("GET", "/v1/projects", {{"status", 401}, {"json", {{"err_code", "INVALID_AUTH"}}}}),
                           route("GET", "/v2/transcription", {{"json", njson::object()}})});
  AlertWorld a(o);
  engine_install(a.w.app, a.w.rt);
  a.bind_chat();
  // Replaces the hub with one whose Deepgram and Gladia addresses lead to the fake, keeping the
  // same HTTP client. It has to be in place before the health run.
  a.w.state->providers = std::make_shared<ProviderHub>(
      a.w.state->providers->http(), BaseOverrides{{"deepgram", a.fake.base()}, {"gladia", a.fake.base()}});
  a.w.put("provider:deepgram", "dk");
  a.w.put("provider:gladia", "gk");
  const StageConfig local_llm{StageKind::local, "local_openai", "m", std::nullopt};
  AgentInput ana;
  ana.name = "Ana";
  ana.stt = StageConfig{StageKind::cloud, "deepgram", "nova-3", std::nullopt};
  ana.llm = local_llm;
  ana.tts = StageConfig{StageKind::cloud, "sarvam", "bulbul", std::string("anushka")};
  // A copy of the first agent with another voice provider, so both rely on the same Deepgram key
  // and local model.
  AgentInput bia = ana;
  bia.name = "Bia";
  bia.tts = StageConfig{StageKind::cloud, "rime", "mist", std::string("cove")};
  AgentInput paused = ana;
  paused.name = "Cora";
  paused.status = AgentStatus::paused;
  // The only use of Gladia is in the paused agent, so any request to it would mean that paused
  // agents are included.
  paused.stt = StageConfig{StageKind::cloud, "gladia", "solaria-1", std::nullopt};
  ASSERT_TRUE(db::db_agent_insert_locked(*a.w.state->db, "a1", ana).ok());
  ASSERT_TRUE(db::db_agent_insert_locked(*a.w.state->db, "a2", bia).ok());
  ASSERT_TRUE(db::db_agent_insert_locked(*a.w.state->db, "a3", paused).ok());

  EXPECT_FALSE(a.run(alerts::health_run_once(a.w.state, a.w.rt)));  // no carrier: no retry
  ASSERT_TRUE(alerts::alert_deliveries_wait(*a.w.state, std::chrono::seconds(30)));
  // Two active agents use Deepgram and one request is made: the test is per provider, not per
  // agent.
  EXPECT_EQ(a.requests_to("/v1/projects").size(), 1u);
  std::size_t others = 0;
  for (const auto& r : a.fake.requests()) {
    const std::string path = r["path"];
    // Counts each request that is neither a Telegram call nor the Deepgram test.
    others += !path.starts_with("/bot") && path != "/v1/projects";
  }
  EXPECT_EQ(others, 0u) << "only Deepgram is tested";
  const auto entries = (*a.setting(db::keys::kAlertsThrottle))["entries"];
  EXPECT_TRUE(entries.contains("Health|deepgram|Key")) << entries.dump();
  const auto sent = a.requests_to("/sendMessage");
  // One problem gives one message, however many agents share the provider.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0]["json"]["text"].get<std::string>().starts_with("Corvane: the hourly check found a problem.")) << sent[0].dump();
}

TEST(CarrierCheck, ABalanceBelowFiveRaisesAndFiveDoesNot) {
  ui_language_set(UiLanguage::En);
  // 4.999 is below five and raises the alert, although the message rounds it to 5.00 USD.
  CarrierWorld low(njson{{"balance", "4.999"}, {"currency", "USD"}});
  EXPECT_FALSE(low.check());
  EXPECT_EQ(low.sent(), std::vector<std::string>{
                            "Corvane: your Twilio credit is almost used up (5.00 USD). Top up the account so calls "
                            "don't stop."});
  EXPECT_TRUE((*low.a.setting(db::keys::kAlertsThrottle))["entries"].contains("Balance|twilio|Credit"));

  CarrierWorld fine(njson{{"balance", "5.00"}, {"currency", "USD"}});
  // Starts with an earlier credit alert on record. A balance of exactly five is enough to remove
  // it, and since it was the only entry the row goes as well.
  fine.a.put_setting(db::keys::kAlertsThrottle,
                     njson{{"entries", {{"Balance|twilio|Credit", {{"class", "balance"}, {"last_sent_ms", 1}, {"affected", 0}}}}}});
  EXPECT_FALSE(fine.check());
  EXPECT_TRUE(fine.sent().empty());
  EXPECT_FALSE(fine.a.setting(db::keys::kAlertsThrottle).has_value());
}

TEST(CarrierCheck, ANumberRepairedOnceTheAccountWorksIsAnnouncedOnce) {
  // A media-stream number left in `error` while the account failed: the
  // check sets its voice address at Twilio again, and the numbers are
  // announced as changed; a second check has nothing to repair.
  const char* kPn = "PN0123456789abcdef0123456789abcdef";
  CarrierWorld c(njson{{"balance", "20.00"}, {"currency", "USD"}}, njson::array(),
                 njson::array({{{"sid", kPn}, {"phone_number", "+40311111111"}, {"voice_url", ""}}}));
  Settings settings = app_state_settings(*c.a.w.state);
  settings.auto_answer = true;
  settings.public_url = "https://pub.example";
  ASSERT_TRUE(app_state_save_settings(*c.a.w.state, settings).ok());
  numbers::NumberRecord number;
  {
    // The guard ends with this block, before the calls below that are given the database itself
    // instead of a connection.
    auto g = c.a.w.state->db->lock();
    ASSERT_TRUE(g.ok());
    auto n = db::numbers_import_twilio(g->conn(), kPn, "+40311111111", "");
    ASSERT_TRUE(n.ok()) << n.error().message;
    number = n.value();
  }
  ASSERT_TRUE(db::db_number_set_status_b(*c.a.w.state->db, number.id).ok());
  const auto numbers_changed = [&] {
    std::size_t n = 0;
    // Events without an entity read as an empty string and are not counted.
    for (const auto& p : c.a.w.data_changed()) n += p.value("entity", "") == "numbers";
    return n;
  };
  // The setup may have announced number changes already, so the checks below compare with this
  // count instead of with zero.
  const std::size_t before = numbers_changed();

  EXPECT_FALSE(c.check());
  // The number has no agent, so leaving the error state makes it unassigned.
  EXPECT_EQ(db::db_number_get(*c.a.w.state->db, number.id)->status, NumberStatus::unassigned);
  EXPECT_EQ(c.twilio.state()["numbers"][0]["voice_url"], "https://pub.example/twilio/voice");
  EXPECT_EQ(numbers_changed(), before + 1);

  // The number is no longer in error, so the second check neither repairs nor announces anything.
  EXPECT_FALSE(c.check());
  EXPECT_EQ(numbers_changed(), before + 1);
}

TEST(CarrierCheck, AnUnreadableBalanceLeavesTheBalanceEntries) {
  // "n/a" is not a number, so the check learns nothing about the credit. It keeps the earlier
  // entry, raises nothing and does not ask for a retry.
  CarrierWorld c(njson{{"balance", "n/a"}});
  const njson entries = {{"Balance|twilio|Credit", {{"class", "balance"}, {"last_sent_ms", 1}, {"affected", 0}}}};
  c.a.put_setting(db::keys::kAlertsThrottle, njson{{"entries", entries}});
  EXPECT_FALSE(c.check());
  EXPECT_EQ((*c.a.setting(db::keys::kAlertsThrottle))["entries"], entries);
}

TEST(CarrierCheck, ARefusedAccountIsAHealthAlertAndAsksForTheRetry) {
  ui_language_set(UiLanguage::En);
  const njson refused = njson::array({route("GET", std::string("/2010-04-01/Accounts/") + kTwilioSid + ".json",
                                            {{"status", 401}, {"json", {{"code", 20003}, {"message", "Authenticate"}}}})});
  // 1.00 is under the limit of five, so if the balance were read after the refusal, a second alert
  // would be sent.
  CarrierWorld c(njson{{"balance", "1.00"}}, refused);
  EXPECT_TRUE(c.check());
  ASSERT_EQ(c.sent().size(), 1u);
  EXPECT_TRUE(c.sent()[0].starts_with("Corvane: the hourly check found a problem. Twilio is refusing access")) << c.sent()[0];
  EXPECT_TRUE((*c.a.setting(db::keys::kAlertsThrottle))["entries"].contains("Health|twilio|Key"));
  // No balance was read: nothing about credit.
  EXPECT_EQ(c.sent().size(), 1u);
}

// Twilio's text of a missing resource quotes the account's path: the check's
// log line shows the SID as the Numbers page does. The account's own fetch
// (the warning) and the balance reading (the info line).
TEST(CarrierCheck, ItsLogLineShowsTheAccountSidMasked) {
  ui_language_set(UiLanguage::En);
  const std::string account = std::string("/2010-04-01/Accounts/") + kTwilioSid;
  // The first path makes the account's own fetch fail. The second lets that succeed and fails only
  // the balance reading. Both replies quote the full path, and with it the SID.
  for (const std::string& path : {account + ".json", account + "/Balance.json"}) {
    SCOPED_TRACE(path);
    const njson missing = njson::array({route("GET", path, {{"status", 404},
                                                            {"json", {{"code", 20404},
                                                                      {"message", "The requested resource " + path +
                                                                                      " was not found"}}}})});
    CarrierWorld c(njson{{"balance", "10.00"}}, missing);
    // Capturing starts after the world is built, so lines logged while connecting the account are
    // not counted.
    log::Capture capture;
    c.check();
    std::vector<std::string> lines;
    for (const auto& r : capture.records())
      if (r.text.starts_with("verificarea conturilor: twilio: ") ||
          r.text.starts_with("verificarea conturilor: soldul twilio "))
        lines.push_back(r.text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find(kTwilioSid), std::string::npos) << lines[0];
    // The masked form keeps the first four and the last four characters of the SID, and the rest
    // of the path stays readable.
    EXPECT_NE(lines[0].find("/2010-04-01/Accounts/ACa1…8f90"), std::string::npos) << lines[0];
  }
}

TEST(CarrierCheck, AnUnreachableAccountOnlyAsksForTheRetry) {
  CarrierWorld c(njson{{"balance", "1.00"}});
  // Changed only after the constructor has connected the account, so the connection succeeds and
  // it is the check that gets no answer. Unlike a refusal, this raises no alert and stores
  // nothing; it only asks for another try.
  c.a.put_setting(db::keys::kTwilioApiBase, "http://127.0.0.1:9");
  EXPECT_TRUE(c.check());
  EXPECT_TRUE(c.sent().empty());
  EXPECT_FALSE(c.a.setting(db::keys::kAlertsThrottle).has_value());
}

TEST(CarrierCheck, NoCarrierNoRetry) {
  AlertWorld a;
  engine_install(a.w.app, a.w.rt);
  // With no account connected there is nothing to try again, so the result is false, not a failed
  // check.
  EXPECT_FALSE(a.w.rt.block_on(alerts::carrier_check(a.w.state, a.w.rt)));
}

}  // namespace
}  // namespace corvane::alerts_test
