// The Telnyx client, connection and numbers against the fake Telnyx API:
// paged listing, the list command, the connect command's refusals, a clean
// run and its repeats, the numbers moved and put back, a run failed at each
// carrier step and run again, and the start of the connection.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/sip_control.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/telnyx/attach.hpp"
#include "telephony/telnyx/calls.hpp"
#include "telephony/telnyx/sip.hpp"
#include "telnyx_provisioning/world.hpp"

namespace corvane::telnyx_test {
namespace {

// Runs the Telnyx commands and functions from end to end and checks three places afterwards: the
// fake carrier's request log, its state, and the local database, settings and secrets. A
// TelnyxWorld keeps all of these between calls, so a second run in the same world continues from
// what the first one left, which is how the repeat and retry tests work. Later tests swap in hooks
// for starting the connection, probing registrar hosts and watching numbers. En switches the
// interface language to English for a scope and back to Romanian at its end, since the compared
// messages depend on it.
struct En {
  En() { ui_language_set(UiLanguage::En); }
  ~En() { ui_language_set(UiLanguage::Ro); }
};

njson many_numbers(int n) {
  njson out = njson::array();
  // Starting from 1000000 keeps the last part at seven digits, so n0 is +40311000000 and n509 is
  // +40311000509.
  for (int i = 0; i < n; ++i) out.push_back(telnyx_number("n" + std::to_string(i), "+4031" + std::to_string(1000000 + i)));
  return out;
}

// Matches by prefix, so a path that ends in a generated id can be counted without knowing the id.
std::size_t count(const std::vector<std::string>& calls, std::string_view prefix) {
  return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
}

TEST(TelnyxNumbers, PagesUntilTheLastOne) {
  TelnyxWorld t(telnyx_account(many_numbers(510)));
  auto listed = t.run(telnyx::telnyx_numbers_list(t.client()));
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(listed->size(), 510u);
  EXPECT_EQ(listed->back().id, "n509");
  const auto requests = t.fake.requests();
  // 510 numbers at 250 a page are 250 + 250 + 10, so the third page is the last and no further one
  // is asked for.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["query"], "page[number]=3&page[size]=250");
  EXPECT_EQ(requests[0]["headers"]["authorization"], std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
}

TEST(TelnyxNumbers, TheListCommandMarksStoredIds) {
  En en;
  {
    // The false leaves the world without a stored API key. The command has to notice that locally,
    // before it sends a request.
    TelnyxWorld t(telnyx_account(), false);
    EXPECT_EQ(t.w.run("telnyx_list_numbers"),
              (njson{{"code", "missing_key"}, {"message", "The Telnyx account isn't connected. Connect it in Numbers & SIP."}}));
    EXPECT_TRUE(t.fake.requests().empty());
  }
  njson numbers = njson::array({telnyx_number("n1", "+40311111111"), telnyx_number("n2", "+40322222222")});
  numbers[1]["connection_name"] = "";
  numbers[0]["connection_name"] = "Office";
  TelnyxWorld t(telnyx_account(numbers));
  ASSERT_TRUE(t.w.run("telnyx_connect", {{"api_key", kKey}}).contains("connected"));
  const auto account = sip::db_sip_account_telnyx(*t.w.state->db);
  ASSERT_TRUE(account.ok() && account.value());
  t.import("n1", "+40399999999", account.value()->id);  // the id counts, not the number
  EXPECT_EQ(t.w.run("telnyx_list_numbers"),
            njson::parse(R"([{"id":"n1","e164":"+40311111111","connection_name":"Office","imported":true},)"
                         R"({"id":"n2","e164":"+40322222222","connection_name":null,"imported":false}])"));
}

TEST(TelnyxConnect, KeysThatAreNotAKeyAreRefusedBeforeAnyRequest) {
  En en;
  TelnyxWorld t(telnyx_account(), false);
  // One key is too short, one has a space inside, and one begins with the dots used in key_masked,
  // as when the masked form is pasted back. All three must be stopped locally.
  for (const std::string& key : {std::string(19, 'k'), std::string("KEY0123456789 abcdefghij"),
                                std::string("••••0123456789abcdefghij")}) {
    EXPECT_EQ(t.w.run("telnyx_connect", {{"api_key", key}}),
              (njson{{"code", "invalid_input"},
                     {"message", "Paste the full API key from the Telnyx portal (Account settings → Keys & Credentials → API Keys)."}}))
        << key;
  }
  EXPECT_TRUE(t.fake.requests().empty());
  EXPECT_EQ(t.w.run("telnyx_connect", {{"api_key", ""}})["code"], "missing_key");
  // This key has an acceptable form, so the carrier has to judge it. Its GET /balance is the one
  // request of the whole test, and a refused key must not be stored.
  const njson refused = t.w.run("telnyx_connect", {{"api_key", "WRONG0123456789abcdefgh"}});
  EXPECT_EQ(refused["code"], "unauthorized");
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with("Telnyx rejected the API key (401): check the key "));
  EXPECT_EQ(t.w.secret(telnyx::kApiKeySecret), std::nullopt);
  EXPECT_EQ(t.calls(), std::vector<std::string>{"GET /balance"});
}

TEST(TelnyxConnect, ACleanRunCreatesOneConnectionAndARepeatOnlyUpdatesIt) {
  TelnyxWorld t(telnyx_account());
  // The spaces around the key must be trimmed before it is used and saved; the secret is compared
  // with the bare kKey below.
  const njson first = t.w.run("telnyx_connect", {{"api_key", std::string("  ") + kKey + " "}});
  ASSERT_TRUE(first.contains("connected")) << first.dump();
  EXPECT_EQ(first["connected"], true);
  EXPECT_EQ(first["ready"], true);
  EXPECT_EQ(first["registrar"], "127.0.0.1");
  EXPECT_EQ(first["key_masked"], std::string("••••") + std::string(kKey).substr(std::strlen(kKey) - 4));
  EXPECT_TRUE(first["connection_name"].get<std::string>().starts_with("Corvane corvane"));
  // "Corvane " is 8 characters and the generated user name 17, together 25.
  EXPECT_EQ(first["connection_name"].get<std::string>().size(), 25u);
  EXPECT_EQ(first["error"], nullptr);
  EXPECT_EQ(t.w.secret(telnyx::kApiKeySecret), kKey);
  // The first GET /balance tries the new key before anything is created. The repeat below passes
  // no key and lacks that call, but still ends with the closing GET /balance.
  EXPECT_EQ(t.calls(), (std::vector<std::string>{"GET /balance", "GET /phone_numbers", "GET /credential_connections",
                                                 "POST /credential_connections", "GET /balance"}));
  const njson state = t.fake.state();
  ASSERT_EQ(state["connections"].size(), 1u);
  // Refers into the copy taken above, so it still shows the connection as it was before the second
  // run and can be compared with the state after it.
  const njson& conn = state["connections"][0];
  const auto account = sip::db_sip_account_telnyx(*t.w.state->db).value();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->label, "Telnyx");
  EXPECT_EQ(conn["user_name"], account->config.username);
  EXPECT_EQ(conn["password"], t.w.secret(sip::sip_password_key(account->id)));
  EXPECT_EQ(conn["password"].get<std::string>().size(), 24u);
  EXPECT_EQ(account->config.telnyx->connection_id, conn["id"]);
  EXPECT_EQ(account->config.port, 5099);
  EXPECT_EQ(account->config.register_expires, 180u);

  const njson again = t.w.run("telnyx_connect");
  EXPECT_EQ(again, first);
  const auto calls = t.calls();
  // Skips the five calls of the first run. With the id now stored, the connection is fetched by id
  // and patched, so neither the listing nor the POST happens again.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 5, calls.end()),
            (std::vector<std::string>{"GET /phone_numbers", "GET /credential_connections/" + conn["id"].get<std::string>(),
                                      "PATCH /credential_connections/" + conn["id"].get<std::string>(), "GET /balance"}));
  EXPECT_EQ(t.fake.state()["connections"].size(), 1u);
  EXPECT_EQ(t.fake.state()["connections"][0]["password"], conn["password"]);
}

TEST(TelnyxConnect, NumbersMoveOnceWithTheirMemoryAndComeBack) {
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+12025550100", "old-conn"),
                                             telnyx_number("n2", "+40311111111")})));
  // Connects before any number is imported, so this run has none to move. It creates the account
  // row that the imports need.
  ASSERT_EQ(t.w.run("telnyx_connect", {{"api_key", kKey}})["ready"], true);
  const std::string account_id = sip::db_sip_account_telnyx(*t.w.state->db).value()->id;
  auto n1 = t.import("n1", "+12025550100", account_id);
  t.import("n2", "+40311111111", account_id);
  // Only n1 gets a fallback number, so that n2 shows what happens without one: no call forwarding
  // is set at the carrier.
  ASSERT_TRUE(db::db_number_fallback_set(*t.w.state->db, n1.id, "+40700000001").ok());
  const std::size_t before = t.fake.requests().size();

  ASSERT_EQ(t.w.run("telnyx_connect")["ready"], true);
  const auto calls = t.calls();
  // The number of requests so far serves as an index into the call list, which leaves just the
  // calls of the second connect.
  const std::vector<std::string> second(calls.begin() + long(before), calls.end());
  EXPECT_EQ(count(second, "POST"), 0u);
  EXPECT_EQ(count(second, "PATCH /credential_connections/"), 1u);
  const njson state = t.fake.state();
  const std::string conn = state["connections"][0]["id"];
  EXPECT_EQ(state["numbers"][0]["connection_id"], conn);
  EXPECT_EQ(state["numbers"][1]["connection_id"], conn);
  EXPECT_EQ(state["numbers"][0].value("hd_voice_enabled", false), true);
  EXPECT_FALSE(state["numbers"][1].contains("hd_voice_enabled"));
  EXPECT_EQ(state["numbers"][0]["call_forwarding"],
            (njson{{"call_forwarding_enabled", true}, {"forwards_to", "+40700000001"}, {"forwarding_type", "on-failure"}}));
  EXPECT_FALSE(state["numbers"][1].contains("call_forwarding"));
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n1")), "\"old-conn\"");
  // The text "null" is a stored value, meaning that n2 was on no connection. It differs from
  // std::nullopt, where nothing is stored, and it lets the restore below detach n2 again.
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n2")), "null");
  // Records that forwarding was switched on for n1. The restore below switches it off at the
  // carrier and removes this mark.
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_failover_key("n1")), "true");
  auto stored = db::db_numbers_telnyx(*t.w.state->db).value();
  EXPECT_EQ(stored[0].status, NumberStatus::unassigned);

  // A third run moves nothing.
  const std::size_t third_from = t.fake.requests().size();
  ASSERT_EQ(t.w.run("telnyx_connect")["ready"], true);
  const auto requests = t.fake.requests();
  std::size_t moves = 0;
  for (std::size_t i = third_from; i < requests.size(); ++i) {
    const njson& r = requests[i];
    // Counts only changes of connection, because other updates may be repeated on a number already
    // in place. The contains checks matter: reading a missing key of a const njson with [] is
    // undefined.
    if (r["method"] == "PATCH" && r.contains("json") && r["json"].contains("connection_id")) ++moves;
  }
  EXPECT_EQ(moves, 0u);

  // Back where they were: n1 to its old connection, its forwarding off; n2 to none.
  const auto attached = db::db_numbers_telnyx(*t.w.state->db).value();
  for (const auto& n : attached) {
    // conn is passed as the application's own connection, the one place a restore must not put a
    // number back to.
    Status restored = t.run(telnyx::telnyx_number_restore(t.store(), t.client(), n, conn));
    EXPECT_TRUE(restored.ok()) << restored.error().message;
  }
  const njson after = t.fake.state();
  EXPECT_EQ(after["numbers"][0]["connection_id"], "old-conn");
  EXPECT_EQ(after["numbers"][0]["call_forwarding"]["call_forwarding_enabled"], false);
  EXPECT_EQ(after["numbers"][0]["call_forwarding"]["forwards_to"], "");
  EXPECT_EQ(after["numbers"][1]["connection_id"], nullptr);
  for (auto sid : {"n1", "n2"}) {
    // Both memories are gone after the restore, so a later attach records the connection the
    // number is on at that time and not an outdated one.
    EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key(sid)), std::nullopt);
    EXPECT_EQ(setting_text(t.w, db::keys::telnyx_failover_key(sid)), std::nullopt);
  }
}

TEST(TelnyxRestore, ANumberTheAccountNoLongerHasIsForgotten) {
  TelnyxWorld t(telnyx_account());
  numbers::NumberRecord gone;
  gone.sid = "gone";
  // The settings are written by hand since the fake account has no numbers at all. The restore
  // must treat the absent number as done and clear both settings; an error here would leave them
  // behind.
  put_setting(t.w, db::keys::telnyx_prev_connection_key("gone"), "cc9");
  put_setting(t.w, db::keys::telnyx_failover_key("gone"), true);
  EXPECT_TRUE(t.run(telnyx::telnyx_number_restore(t.store(), t.client(), gone, std::nullopt)).ok());
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("gone")), std::nullopt);
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_failover_key("gone")), std::nullopt);
}

// The state of the fake after a clean run, ids left out.
njson carrier_shape(njson state) {
  // Works on its own copy and drops whatever may differ between two good runs: ids, generated
  // credentials and names, and the list of failing steps. Dropping connection_id also hides
  // whether the number is on the right connection, so the retry test checks that link separately.
  for (auto& c : state["connections"]) c.erase("id");
  for (auto& n : state["numbers"]) n.erase("connection_id");
  state.erase("next_id");
  state.erase("fail");
  for (auto& c : state["connections"]) {
    c.erase("user_name");
    c.erase("password");
    c.erase("connection_name");
  }
  return state;
}

TEST(TelnyxConnect, ARunFailedAtAnyCarrierStepEndsLikeACleanRunWhenRunAgain) {
  const njson numbers = njson::array({telnyx_number("n1", "+12025550100", "old-conn")});
  auto prepare = [&](TelnyxWorld& t) {
    // A stored connection row with a number, as an earlier connect and import leave them.
    sip::SipConfig config;
    config.username = "corvane00000000aa";
    auto account = sip::db_sip_account_insert_carrier(*t.w.state->db, SipAccountKind::telnyx, config);
    ASSERT_TRUE(account.ok());
    auto n = t.import("n1", "+12025550100", account->id);
    ASSERT_TRUE(db::db_number_fallback_set(*t.w.state->db, n.id, "+40700000001").ok());
  };
  // The reference run has the same account and the same local rows but no failing step. Its final
  // shape is what each retried run must reach.
  TelnyxWorld clean(telnyx_account(numbers));
  prepare(clean);
  ASSERT_EQ(clean.w.run("telnyx_connect")["ready"], true);
  const njson want = carrier_shape(clean.fake.state());

  for (const std::string& step : {"GET /phone_numbers", "GET /credential_connections", "POST /credential_connections",
                                 "GET /phone_numbers/{id}", "PATCH /phone_numbers/{id}", "PATCH /phone_numbers/{id}/voice"}) {
    njson account = telnyx_account(numbers);
    // The list is not cleared between the two runs, yet the second is expected to get through, so
    // a listed step has to fail once and then work.
    account["fail"] = njson::array({step});
    TelnyxWorld t(account);
    prepare(t);
    // The result is only printed, not checked, because a failed step need not stop the run: a
    // refused HD voice change, for one, does not stop an attachment.
    const njson failed = t.w.run("telnyx_connect");
    const njson again = t.w.run("telnyx_connect");
    EXPECT_EQ(again["ready"], true) << step << " " << again.dump();
    EXPECT_EQ(carrier_shape(t.fake.state()), want) << step << " failed run: " << failed.dump();
    EXPECT_EQ(t.fake.state()["connections"].size(), 1u) << step;
    EXPECT_EQ(t.fake.state()["numbers"][0]["connection_id"], t.fake.state()["connections"][0]["id"]) << step;
    // The first run may have stopped after the number was moved. The retry then finds it on the
    // application's connection and must not store that one over "old-conn".
    EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n1")), "\"old-conn\"") << step;
    const auto stored = db::db_numbers_telnyx(*t.w.state->db).value();
    EXPECT_NE(stored[0].status, NumberStatus::error) << step;
  }
}

TEST(TelnyxConnect, TheConnectionStartsOnceAndItsFailureIsTheAnswer) {
  TelnyxWorld t(telnyx_account());
  std::vector<std::string> started;
  SipControl control;
  // Stands in for the real start, notes the id and fails. The id is taken by value, so the
  // coroutine keeps its own copy.
  control.start = [&started](App, runtime::Runtime&, std::string id) -> boost::asio::awaitable<Status> {
    started.push_back(id);
    co_return app_error_new(codes::internal, "no start");
  };
  t.w.state->sip_control.install(control);
  const njson answer = t.w.run("telnyx_connect", {{"api_key", kKey}});
  // The error of the start comes back unchanged as the command's answer. The account stays stored
  // and is still announced once, so the failure undoes nothing.
  EXPECT_EQ(answer, (njson{{"code", "internal"}, {"message", "no start"}}));
  const auto account = sip::db_sip_account_telnyx(*t.w.state->db).value();
  ASSERT_TRUE(account);
  EXPECT_EQ(started, std::vector<std::string>{account->id});
  EXPECT_EQ(t.w.data_changed().size(), 1u);
}

}  // namespace
}  // namespace corvane::telnyx_test

namespace corvane::telnyx_test {
namespace {

TEST(TelnyxSipServer, TheSettingElseTheFirstRegistrarOfTheRegionThatResolves) {
  struct Case {
    std::optional<std::string> setting;
    std::vector<std::string> resolving;
    std::string host;
    std::optional<std::uint16_t> port;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"10.0.0.5:5080", {}, "10.0.0.5", 5080, {}},
      {"10.0.0.5", {}, "10.0.0.5", std::nullopt, {}},
      {"10.0.0.5:x", {}, "10.0.0.5", std::nullopt, {}},
      // European numbers: the European registrars first.
      {"", {"eu.sip.telnyx.com"}, "eu.sip.telnyx.com", std::nullopt, {"sip.telnyx.eu", "eu.sip.telnyx.com"}},
      // None resolves: the global one.
      {std::nullopt, {}, "sip.telnyx.com", std::nullopt, {"sip.telnyx.eu", "eu.sip.telnyx.com", "sip.telnyx.com"}},
  };
  for (const auto& c : cases) {
    TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+40311111111")})));
    if (c.setting) {
      put_setting(t.w, db::keys::kTelnyxSipServer, *c.setting);
    } else {
      // Deletes the key, so the case really runs without a setting whatever the world has put
      // there. The guard ends with this block, which unlocks the database before the provisioning
      // needs it.
      auto g = t.w.state->db->lock();
      ASSERT_TRUE(db::settings_private_delete(g->conn(), db::keys::kTelnyxSipServer).ok());
    }
    std::vector<std::string> asked;
    // Replaces the host lookup with a probe that answers from the case and records the order of
    // the questions. It also checks the port and the three-second limit passed for each host.
    // EXPECT is used because an ASSERT would need a plain return, which a coroutine cannot have.
    telnyx::TelnyxSipEnv env{t.store(), t.w.state->vault,
                     [&](std::string host, std::uint16_t port, runtime::Duration limit) -> boost::asio::awaitable<bool> {
                       EXPECT_EQ(port, 5060);
                       EXPECT_EQ(limit, std::chrono::seconds(3));
                       asked.push_back(host);
                       co_return std::find(c.resolving.begin(), c.resolving.end(), host) != c.resolving.end();
                     }};
    auto account = t.run(telnyx::telnyx_sip_provision(env, t.client()));
    ASSERT_TRUE(account.ok()) << account.error().message;
    EXPECT_EQ(account->config.server, c.host) << c.setting.value_or("-");
    EXPECT_EQ(account->config.port, c.port) << c.setting.value_or("-");
    // The probing must stop at the first host that resolves: with eu.sip.telnyx.com answering,
    // sip.telnyx.com is not asked. When all three fail, the last one is used anyway.
    EXPECT_EQ(asked, c.asked) << c.setting.value_or("-");
  }
}

}  // namespace
}  // namespace corvane::telnyx_test

namespace corvane::telnyx_test {
namespace {

TEST(TelnyxStatus, AWorkingAccountStartsTheNumberWatchARefusedOneDoesNot) {
  struct Case {
    njson account;
    bool rejected;
  };
  njson refusing = telnyx_account();
  // Gives the fake account a different key from the one the world has stored, so the carrier
  // refuses the stored key.
  refusing["api_key"] = "another-key-0123456789";
  for (const auto& c : {Case{telnyx_account(), false}, Case{refusing, true}}) {
    TelnyxWorld t(c.account);
    std::vector<std::string> watched;
    {
      // The hook is set under its mutex, and the block releases the lock before the command runs.
      std::lock_guard lock(t.w.state->telephony.watch_mu);
      t.w.state->telephony.numbers_watch_start = [&watched](const App&, std::string carrier) {
        watched.push_back(carrier);
      };
    }
    const njson status = t.w.run("telnyx_status");
    // Stays true for the refused key as well, so the refusal has to be read from rejected. No SIP
    // account has been created yet, hence the null account_id and ready being false.
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["rejected"], c.rejected);
    EXPECT_EQ(status["account_id"], nullptr);
    EXPECT_EQ(status["ready"], false);
    EXPECT_EQ(watched, c.rejected ? std::vector<std::string>{} : std::vector<std::string>{"telnyx"});
  }
}

}  // namespace
}  // namespace corvane::telnyx_test
