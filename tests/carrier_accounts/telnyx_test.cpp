// The Telnyx number import, disconnect and fallback update against the fake
// Telnyx API: what is refused before any request, what the carrier is sent,
// what is kept and what is removed whatever the carrier answers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/sip_control.hpp"
#include "runtime/clock.hpp"
#include "runtime/notify.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/sip/mod/apply.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "telephony/sip/store.hpp"
#include "telnyx_provisioning/world.hpp"

namespace corvane::telnyx_test {
namespace {

// Runs the import, disconnect and number update commands in a world whose Telnyx is a fake, then
// compares the JSON answer, the requests the fake received, its final state and the local tables.
// Most tests first store a SIP account with add_account and then write number rows with t.import,
// which sends no request, so the request log holds just what the command under test sent. Messages
// are compared in English, and this guard switches the language for one scope and sets Romanian
// again at its end. It must therefore be alive while a command whose text is checked is running.
struct En {
  En() { ui_language_set(UiLanguage::En); }
  ~En() { ui_language_set(UiLanguage::Ro); }
};

// A Telnyx SIP account on connection `C1`, as the connect command leaves it.
std::string add_account(World& w, std::optional<std::string> connection_id = "C1") {
  sip::SipConfig config;
  config.username = "corvane-abc";
  config.telnyx = sip::TelnyxSipResources{connection_id, "corvane-abc"};
  auto acc = sip::db_sip_account_insert_carrier(*w.state->db, SipAccountKind::telnyx, config);
  // The ASSERT macros return without a value, so a helper that returns a string has to use EXPECT.
  EXPECT_TRUE(acc.ok());
  EXPECT_TRUE(secret_set(w.state->vault, sip::sip_password_key(acc->id), "pw").ok());
  return acc.ok() ? acc->id : std::string();
}

// Gives the fake an existing connection under this id, so that a test can later see whether it was
// deleted.
njson connection(std::string id) { return njson{{"id", std::move(id)}, {"connection_name", "corvane-abc"}}; }

TEST(TelnyxImport, RefusalsComeBeforeAnyRequest) {
  {
    // The false leaves the world without a stored API key, which is refused before the SIP account
    // is looked at.
    TelnyxWorld t(telnyx_account(), false);
    En en;
    EXPECT_EQ(t.w.run("telnyx_import_number", {{"id", "x"}}),
              (njson{{"code", "missing_key"}, {"message", "The Telnyx account isn't connected. Connect it in Numbers & SIP."}}));
  }
  // One answer for two states: no SIP account at all, and an account whose connection id is blank.
  const njson not_ready{{"code", "invalid_input"},
                        {"message", "The Telnyx connection isn't ready: click “Reconnect” on Telnyx in Numbers & SIP."}};
  {
    TelnyxWorld t(telnyx_account());
    En en;
    EXPECT_EQ(t.w.run("telnyx_import_number", {{"id", "x"}}), not_ready);
    // An empty string is still a present optional, so this proves that a blank id is refused just
    // like a missing account.
    add_account(t.w, std::string());
    EXPECT_EQ(t.w.run("telnyx_import_number", {{"id", "x"}}), not_ready);
    EXPECT_TRUE(t.fake.requests().empty());
  }
  TelnyxWorld t(telnyx_account());
  En en;
  const std::string acc = add_account(t.w);
  // Writes the row locally, so the command finds n1 already stored and has to answer conflict
  // without asking Telnyx.
  t.import("n1", "+40311111111", acc);
  EXPECT_EQ(t.w.run("telnyx_import_number", {{"id", "n1"}}),
            (njson{{"code", "conflict"}, {"message", "The number is already imported."}}));
  EXPECT_TRUE(t.fake.requests().empty());
}

TEST(TelnyxImport, MovesTheNumberOntoTheConnectionAndKeepsThePreviousOne) {
  // `previous` is the connection the number has at Telnyx before the import; `saved` is the JSON
  // text expected in the settings afterwards, with nullopt meaning that no row was written.
  struct Case {
    const char* phone;
    njson previous;
    std::vector<std::string> calls;
    std::optional<std::string> saved;
  };
  // A number on OLD saves "\"OLD\"", quotes included, because the setting holds JSON. A number on
  // no connection saves the text null, which differs from no row at all. A number already on C1 is
  // only read: no PATCH, nothing saved. The +1 number expects a second PATCH that the +40 numbers
  // do not get.
  const std::vector<Case> cases = {
      {"+13125550123", "OLD",
       {"GET /phone_numbers/n1", "GET /phone_numbers/n1", "PATCH /phone_numbers/n1", "PATCH /phone_numbers/n1"},
       "\"OLD\""},
      {"+40312345678", nullptr, {"GET /phone_numbers/n1", "GET /phone_numbers/n1", "PATCH /phone_numbers/n1"}, "null"},
      {"+40312345678", "C1", {"GET /phone_numbers/n1", "GET /phone_numbers/n1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new world for each case, so that no saved setting or logged request carries over into the
    // next one.
    TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", c.phone, c.previous)}),
                                 njson::array({connection("C1")})));
    const std::string acc = add_account(t.w);
    const njson out = t.w.run("telnyx_import_number", {{"id", "n1"}});
    // Stops here on an error answer, which would lack the fields read below.
    ASSERT_EQ(out.value("sid", ""), "n1") << out.dump();
    EXPECT_EQ(out["route"], "sip");
    EXPECT_EQ(out["sip_account_id"], acc);
    EXPECT_EQ(out["status"], "unassigned");
    EXPECT_EQ(t.calls(), c.calls) << c.phone;
    EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n1")), c.saved) << c.phone;
    // Whatever the starting connection, the number ends on C1 at the carrier.
    EXPECT_EQ(t.fake.state()["numbers"][0]["connection_id"], "C1");
    // One event for the whole import, carrying the local id of the new number and not the Telnyx
    // one.
    const auto changed = t.w.data_changed();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["id"], out["id"]);
  }
}

TEST(TelnyxImport, AFailedMoveKeepsTheNumberInError) {
  njson account = telnyx_account(njson::array({telnyx_number("n1", "+40312345678", "OLD")}));
  // The fake refuses by method and path pattern, so the reads still succeed and only the move
  // fails.
  account["fail"] = njson::array({"PATCH /phone_numbers/{id}"});
  TelnyxWorld t(account);
  add_account(t.w);
  const njson out = t.w.run("telnyx_import_number", {{"id", "n1"}});
  // The command answers with the number itself, not with an error: the row is kept in status
  // error, where the number watch can pick it up again.
  EXPECT_EQ(out["status"], "error") << out.dump();
  auto listed = db::db_numbers_telnyx(*t.w.state->db);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().status, NumberStatus::error);
}

TEST(TelnyxDisconnect, WithNothingStoredOnlyTheLocalStep) {
  En en;
  TelnyxWorld t(telnyx_account(), false);
  // Steps with nothing to do are left out of the answer, not listed as successes. Without a key,
  // numbers or an account only the local step remains.
  EXPECT_EQ(t.w.run("telnyx_disconnect"),
            njson::parse(R"({"ok":true,"steps":[{"key":"local","label":"App","ok":true,)"
                         R"("detail":"the Telnyx connection and numbers were removed"}]})"));
  EXPECT_TRUE(t.fake.requests().empty());
}

TEST(TelnyxDisconnect, GivesTheNumbersBackAndRemovesEverything) {
  En en;
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+13125550123", "C1")}),
                               njson::array({connection("C1")})));
  const std::string acc = add_account(t.w);
  const auto number = t.import("n1", "+13125550123", acc);
  // Both settings are put by hand because t.import writes just the number. They say where the
  // number goes back to and that forwarding was switched on.
  put_setting(t.w, db::keys::telnyx_prev_connection_key("n1"), "OLD");
  put_setting(t.w, db::keys::telnyx_failover_key("n1"), true);
  // The whole answer is compared, so the order is part of the contract: numbers are released
  // first, then the connection is deleted, and local data goes last, since the earlier steps need
  // the stored key and ids.
  EXPECT_EQ(t.w.run("telnyx_disconnect"),
            njson::parse(R"({"ok":true,"steps":[)"
                         R"({"key":"numbers","label":"Numbers","ok":true,"detail":"1 released in Telnyx"},)"
                         R"({"key":"connection","label":"Telnyx SIP connection","ok":true,"detail":"deleted from Telnyx"},)"
                         R"({"key":"local","label":"App","ok":true,"detail":"the Telnyx connection and numbers were removed"}]})"));
  const njson state = t.fake.state();
  // The saved previous connection is given back, not simply cleared.
  EXPECT_EQ(state["numbers"][0]["connection_id"], "OLD");
  EXPECT_EQ(state["numbers"][0]["call_forwarding"]["call_forwarding_enabled"], false);
  EXPECT_TRUE(state["connections"].empty());
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n1")), std::nullopt);
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_failover_key("n1")), std::nullopt);
  EXPECT_TRUE(db::db_numbers_telnyx(*t.w.state->db)->empty());
  EXPECT_FALSE(sip::db_sip_account_telnyx(*t.w.state->db).value().has_value());
  // Both secrets must go: the API key and the SIP password, which is stored under the account's
  // id.
  EXPECT_EQ(t.w.secret(telnyx::kApiKeySecret), std::nullopt);
  EXPECT_EQ(t.w.secret(sip::sip_password_key(acc)), std::nullopt);
  const auto changed = t.w.data_changed();
  ASSERT_EQ(changed.size(), 1u);
  // A null id announces a change to the whole list; single-number changes carry that number's id.
  EXPECT_TRUE(changed[0]["id"].is_null());
  (void)number;
}

// A user agent whose task ignores its cancellation: it ends only when the
// test lets it.
struct StuckUserAgent {
  StuckUserAgent(World& w, const std::string& account_id) {
    sip::SipUaAccount account{account_id, "Telnyx", {}, "", SipAccountKind::telnyx};
    auto shared = std::make_shared<sip::SipUaShared>(account, sip::sip_ua_env(w.app, w.rt));
    // The task waits on `release` alone, so a stop request cannot end it. The Notify is passed by
    // reference, so this object has to stay alive while the task runs.
    auto task = w.rt.spawn([](runtime::Notify& n) -> boost::asio::awaitable<void> { co_await n.notified(); }(release));
    // Registered under the account's id, where the disconnect looks for the user agent to stop.
    sip::sip_registry(*w.state).ua_insert(account_id, sip::SipUaHandle{std::move(shared), std::move(task)});
  }
  // Without this the task would wait for good after the test.
  ~StuckUserAgent() { release.notify_one(); }
  runtime::Notify release;
};

TEST(TelnyxDisconnect, AUserAgentThatNeverStopsHoldsItFourSecondsAndASecondDisconnectWaitsForTheLock) {
  En en;
  // Declared before the world, which holds a pointer to it, so the clock is destroyed later. Time
  // moves only through advance, which makes the four-second limit exact.
  runtime::ManualClock clock;
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+40311111111", "C1")}),
                               njson::array({connection("C1")})),
                true, njson::array(), &clock);
  // The stop slot as corvane installs it, counting its calls.
  startup::startup_hooks().sip_control_install(t.w.app);
  // The wrapper calls the real stop and only adds a count, so the behaviour under test stays the
  // same. The counter is shared because the installed lambda holds its own copy of the pointer.
  const SipControl real = t.w.state->sip_control.get();
  auto stops = std::make_shared<std::atomic<int>>(0);
  SipControl counted = real;
  counted.stop = [real, stops](App a, runtime::Runtime& rt, std::string id) {
    ++*stops;
    return real.stop(std::move(a), rt, std::move(id));
  };
  t.w.state->sip_control.install(counted);
  const std::string acc = add_account(t.w);
  t.import("n1", "+40311111111", acc);
  // Declared after the world and so destroyed before it: the task is released while the runtime
  // still exists.
  StuckUserAgent ua(t.w, acc);

  auto first = std::async(std::launch::async, [&] { return t.w.run("telnyx_disconnect"); });
  ASSERT_TRUE(clock.wait_pending(1));  // the first waits for its user agent, holding the lock
  auto second = std::async(std::launch::async, [&] { return t.w.run("telnyx_disconnect"); });
  // 3900 ms is just short of the limit; the 100 ms added below bring it to exactly 4000.
  clock.advance(std::chrono::milliseconds(3900));
  // The 50 ms are real time, giving the first command a chance to finish too early. The second
  // check needs no further wait.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Stopping the user agent comes before any carrier request, so nothing may have been sent yet.
  EXPECT_TRUE(t.fake.requests().empty());
  clock.advance(std::chrono::milliseconds(100));

  const njson one = first.get();
  // Running into the time limit is not a failure: the disconnect goes on and all three steps are
  // present.
  ASSERT_EQ(one["steps"].size(), 3u) << one.dump();
  EXPECT_EQ(one["steps"][0]["detail"], "1 released in Telnyx");
  EXPECT_EQ(one["ok"], true);
  // The second command gets the lock after the first has removed everything, so it reports the
  // local step alone.
  EXPECT_EQ(second.get(),
            njson::parse(R"({"ok":true,"steps":[{"key":"local","label":"App","ok":true,)"
                         R"("detail":"the Telnyx connection and numbers were removed"}]})"));
  EXPECT_EQ(stops->load(), 1);  // the second found no account to stop
  EXPECT_TRUE(db::db_numbers_telnyx(*t.w.state->db)->empty());
}

TEST(TelnyxDisconnect, AnUnreadableKeyIsTheKeyStepAndTheLocalRemovalStillHappens) {
  En en;
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+40311111111", "C1")}),
                               njson::array({connection("C1")})));
  const std::string acc = add_account(t.w);
  t.import("n1", "+40311111111", acc);
  // Makes one vault read fail, and the API key is what the disconnect needs first.
  t.w.vault_unreadable_once();
  const njson out = t.w.run("telnyx_disconnect");
  // The key step replaces the numbers and connection steps, since neither can run without the key.
  // The local step follows all the same.
  ASSERT_EQ(out["steps"].size(), 2u) << out.dump();
  EXPECT_EQ(out["steps"][0]["key"], "key");
  EXPECT_EQ(out["steps"][0]["label"], "API key");
  EXPECT_EQ(out["steps"][0]["ok"], false);
  EXPECT_FALSE(out["steps"][0]["detail"].get<std::string>().empty());
  EXPECT_EQ(out["steps"][1]["key"], "local");
  // One failed step makes the whole answer false, even though the local removal succeeded.
  EXPECT_EQ(out["ok"], false);
  EXPECT_TRUE(t.fake.requests().empty());
  EXPECT_TRUE(db::db_numbers_telnyx(*t.w.state->db)->empty());
  EXPECT_FALSE(sip::db_sip_account_telnyx(*t.w.state->db).value().has_value());
  EXPECT_EQ(t.fake.state()["numbers"][0]["connection_id"], "C1");  // left as it was at Telnyx
}

TEST(TelnyxDisconnect, FailedRestoresAreJoinedAndTheNumbersStillGo) {
  En en;
  // Telnyx answers 500 to both numbers' moves; an account without numbers
  // and a gone connection still counts as deleted.
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+40311111111"), telnyx_number("n2", "+40322222222")})),
                true,
                njson::array({provider_commands_test::route("PATCH", "/v2/phone_numbers/n1", {{"status", 500}}),
                              provider_commands_test::route("PATCH", "/v2/phone_numbers/n2", {{"status", 500}})}));
  const std::string acc = add_account(t.w, "GONE");
  t.import("n1", "+40311111111", acc);
  t.import("n2", "+40322222222", acc);
  const njson out = t.w.run("telnyx_disconnect");
  EXPECT_EQ(out["ok"], false) << out.dump();
  ASSERT_EQ(out["steps"].size(), 3u);
  EXPECT_EQ(out["steps"][0]["key"], "numbers");
  EXPECT_EQ(out["steps"][0]["ok"], false);
  const std::string detail = out["steps"][0]["detail"];
  // Each failure reads "number: reason" and they are joined by "; ", so the first number opens the
  // text and the second follows a separator.
  EXPECT_TRUE(detail.starts_with("+40311111111: ")) << detail;
  EXPECT_NE(detail.find("; +40322222222: "), std::string::npos) << detail;
  EXPECT_EQ(out["steps"][1]["key"], "connection");
  EXPECT_EQ(out["steps"][1]["ok"], true);
  // The local rows go even though Telnyx still has the numbers on their old settings.
  EXPECT_TRUE(db::db_numbers_telnyx(*t.w.state->db)->empty());
}

TEST(NumberUpdate, TelnyxForwardingFollowsTheFallbackNumber) {
  En en;
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+13125550123")})));
  const auto number = t.import("n1", "+13125550123", add_account(t.w));
  // The number is normalised before it is stored or sent: spaces go and the leading 00 becomes a
  // plus, giving +40721000000.
  njson out = t.w.run("number_update", {{"id", number.id}, {"patch", {{"fallback_number", "0040 721 000 000"}}}});
  EXPECT_EQ(out["fallback_number"], "+40721000000") << out.dump();
  // Fatal on a mismatch, because the next check indexes the first request.
  ASSERT_EQ(t.calls(), std::vector<std::string>{"PATCH /phone_numbers/n1/voice"});
  EXPECT_EQ(t.fake.requests()[0]["json"],
            njson::parse(R"({"call_forwarding":{"call_forwarding_enabled":true,"forwards_to":"+40721000000",)"
                         R"("forwarding_type":"on-failure"}})"));
  // This mark is what later tells the update that there is forwarding to switch off.
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_failover_key("n1")), "true");

  // A patch without the fallback field must not reach the carrier, so the count stays at 1.
  out = t.w.run("number_update", {{"id", number.id}, {"patch", {{"label", "Desk"}}}});
  EXPECT_EQ(out["label"], "Desk");
  EXPECT_EQ(t.fake.requests().size(), 1u);

  // An explicit null clears the fallback, unlike a missing field: it sends a second request and
  // removes the mark.
  out = t.w.run("number_update", {{"id", number.id}, {"patch", {{"fallback_number", nullptr}}}});
  ASSERT_EQ(t.fake.requests().size(), 2u);
  EXPECT_EQ(t.fake.requests()[1]["json"]["call_forwarding"]["call_forwarding_enabled"], false);
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_failover_key("n1")), std::nullopt);
  // The same null once more, now with the mark gone.
  out = t.w.run("number_update", {{"id", number.id}, {"patch", {{"fallback_number", nullptr}}}});
  EXPECT_EQ(t.fake.requests().size(), 2u);  // nothing to switch off
}

TEST(NumberUpdate, ARefusedForwardingKeepsTheChangeAndSaysSo) {
  En en;
  njson account = telnyx_account(njson::array({telnyx_number("n1", "+13125550123")}));
  // Only the voice path fails; it is the one the forwarding change uses.
  account["fail"] = njson::array({"PATCH /phone_numbers/{id}/voice"});
  TelnyxWorld t(account);
  const auto number = t.import("n1", "+13125550123", add_account(t.w));
  const njson out = t.w.run("number_update", {{"id", number.id}, {"patch", {{"fallback_number", "+40721000000"}}}});
  EXPECT_TRUE(out["message"].get<std::string>().starts_with("The fallback number is saved, but Telnyx wasn't updated: "))
      << out.dump();
  // The local save is kept when the carrier refuses, so the message and the stored value agree.
  EXPECT_EQ(db::db_number_get(*t.w.state->db, number.id)->fallback_number, "+40721000000");
  // The change is still announced although the command answers with a message, since the stored
  // number did change.
  EXPECT_EQ(t.w.data_changed().size(), 1u);
}

}  // namespace
}  // namespace corvane::telnyx_test
