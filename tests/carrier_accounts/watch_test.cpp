// One pass of the number watch per carrier against the carrier fakes: the
// numbers in `error` configured again and back to `unassigned` or
// `active`, the count returned, and the passes that read nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "carrier_accounts/zadarma_world.hpp"
#include "db/numbers.hpp"
#include "providers/hub.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/watch.hpp"
#include "telnyx_provisioning/world.hpp"
#include "twilio_sip_provisioning/provision_world.hpp"

namespace corvane::telnyx_test {
namespace {

// Runs single passes of the number watch directly, without its timer, and checks the returned
// count against the database and the carrier fake. A test imports numbers, puts them in error with
// db_number_set_status_b and then calls pass, which blocks until the coroutine ends. Settings are
// read from the app state unless a test hands in its own, as the Twilio test does to switch calls
// off and on. The count covers only numbers repaired in that pass, so a repeated pass is expected
// to return 0.
std::uint64_t pass(World& w, std::string carrier, std::optional<Settings> settings = std::nullopt) {
  auto& s = *w.state;
  return w.rt.block_on(telephony::numbers_watch_run(w.rt, std::move(carrier), s.db, s.vault, s.providers->http(),
                                                    settings.value_or(app_state_settings(s))));
}
std::uint64_t pass(TelnyxWorld& t, std::string carrier) { return pass(t.w, std::move(carrier)); }

NumberStatus status_of(World& w, const std::string& id) { return db::db_number_get(*w.state->db, id)->status; }

std::string add_account(World& w) {
  sip::SipConfig config;
  // Connection C1 is where the watch attaches Telnyx numbers again.
  config.telnyx = sip::TelnyxSipResources{"C1", "corvane-abc"};
  auto acc = sip::db_sip_account_insert_carrier(*w.state->db, SipAccountKind::telnyx, config);
  EXPECT_TRUE(acc.ok());
  return acc->id;
}

TEST(NumberWatch, NothingInErrorOrAnUnknownWordReadsNothing) {
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+40311111111")})));
  t.import("n1", "+40311111111", add_account(t.w));
  EXPECT_EQ(pass(t, "telnyx"), 0u);
  // Now a number is in error, so the next pass returns 0 because of the unknown word alone.
  ASSERT_TRUE(db::db_number_set_status_b(*t.w.state->db, db::db_numbers_telnyx(*t.w.state->db)->front().id).ok());
  EXPECT_EQ(pass(t, "sms"), 0u);
  EXPECT_TRUE(t.fake.requests().empty());
}

TEST(NumberWatch, TelnyxNumbersInErrorAreAttachedAgainAndCounted) {
  // The fake knows n1 on another connection, n2 already on the right one, and n3 on none.
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+13125550123", "OLD"),
                                             telnyx_number("n2", "+40311111111", "C1"),
                                             telnyx_number("n3", "+40322222222")})));
  const std::string acc = add_account(t.w);
  std::vector<std::string> ids;
  // "gone" exists only locally, as a number that has left the Telnyx account.
  for (auto [sid, e164] : {std::pair{"n1", "+13125550123"}, {"n2", "+40311111111"}, {"gone", "+40399999999"}}) {
    const auto n = t.import(sid, e164, acc);
    ASSERT_TRUE(db::db_number_set_status_b(*t.w.state->db, n.id).ok());
    ids.push_back(n.id);
  }
  t.import("n3", "+40322222222", acc);  // not in error: left alone
  // n1 is moved and n2 is found in place; both count as repaired. "gone" cannot be found and does
  // not count.
  EXPECT_EQ(pass(t, "telnyx"), 2u);
  EXPECT_EQ(db::db_number_get(*t.w.state->db, ids[0])->status, NumberStatus::unassigned);
  EXPECT_EQ(db::db_number_get(*t.w.state->db, ids[1])->status, NumberStatus::unassigned);
  EXPECT_EQ(db::db_number_get(*t.w.state->db, ids[2])->status, NumberStatus::error);
  EXPECT_EQ(t.fake.state()["numbers"][0]["connection_id"], "C1");
  EXPECT_EQ(t.fake.state()["numbers"][0]["hd_voice_enabled"], true);
  // Only a number that is really moved has its previous connection saved. n2 was already on C1,
  // and saving that would make a later disconnect give it back to the connection being removed.
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n1")), "\"OLD\"");
  EXPECT_EQ(setting_text(t.w, db::keys::telnyx_prev_connection_key("n2")), std::nullopt);
  for (const auto& c : t.calls()) EXPECT_EQ(c.find("n3"), std::string::npos) << c;
  EXPECT_EQ(pass(t, "telnyx"), 0u);  // the one that left the account stays in error
}

TEST(NumberWatch, TelnyxWithoutKeyOrConnectionRepairsNothing) {
  // The false leaves out the API key. The number is in error and the account has a connection, so
  // the missing key alone stops the pass.
  TelnyxWorld t(telnyx_account(njson::array({telnyx_number("n1", "+40311111111")})), false);
  const auto n = t.import("n1", "+40311111111", add_account(t.w));
  ASSERT_TRUE(db::db_number_set_status_b(*t.w.state->db, n.id).ok());
  EXPECT_EQ(pass(t, "telnyx"), 0u);
  EXPECT_TRUE(t.fake.requests().empty());
}

TEST(NumberWatch, TwilioSipNumbersGoBackOnTheFunctionStreamNumbersOnThePublicAddressWhileCallsAreTaken) {
  using namespace twilio_test;
  njson numbers = test_co_file()["numbers"];
  // Adds a second number to the fake's defaults, so that both routes can be tested in one account.
  numbers.push_back({{"sid", kPn2}, {"phone_number", "+40322222222"}, {"voice_url", ""}});
  ProvisionWorld p(njson::array(), {{"numbers", numbers}});
  ASSERT_EQ(p.connect()["ok"], true);
  const std::string function = "https://" + *p.account()->config.twilio->function_domain + "/corvane";
  // Imported after the connect command, so it stays on the stream route while the first number is
  // on SIP.
  const auto stream = import_number(p.w, kPn2, "+40322222222");
  for (const auto& id : {p.number.id, stream.id}) ASSERT_TRUE(db::db_number_set_status_b(*p.w.state->db, id).ok());

  Settings settings = app_state_settings(*p.w.state);
  // With calls off a stream number has to stay in error, but a SIP number can be repaired because
  // it points at the Twilio function and not at the app's public address.
  settings.auto_answer = false;
  settings.public_url = "https://pub.example";
  // The connect command has already sent requests, so only those after this point are looked at.
  const std::size_t before = p.requests().size();
  EXPECT_EQ(pass(p.w, "twilio", settings), 1u);  // calls off: the SIP number only
  EXPECT_EQ(status_of(p.w, p.number.id), NumberStatus::unassigned);
  EXPECT_EQ(status_of(p.w, stream.id), NumberStatus::error);
  const std::string pn1 = "POST " + p.fake.account_path("/IncomingPhoneNumbers/" + std::string(kPn1) + ".json");
  const auto sent = p.requests(before);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), pn1), 1) << "the SIP number set again at Twilio";
  EXPECT_EQ(p.fake.state()["numbers"][0]["voice_url"], function);

  settings.auto_answer = true;
  // The SIP number is no longer in error, so the 1 is the stream number.
  EXPECT_EQ(pass(p.w, "twilio", settings), 1u);
  EXPECT_EQ(status_of(p.w, stream.id), NumberStatus::unassigned);
  EXPECT_EQ(p.fake.state()["numbers"][1]["voice_url"], "https://pub.example/twilio/voice");
  EXPECT_EQ(pass(p.w, "twilio", settings), 0u);
}

TEST(NumberWatch, ZadarmaNumbersInErrorAreRoutedToTheLoginAgain) {
  using namespace zadarma;
  // The login is 100200: the first number points elsewhere and the second is already on it.
  ZadarmaWorld z(njson::array({zadarma_number("40311111111", "555111"), zadarma_number("40322222222", "100200")}));
  std::vector<std::string> ids;
  // The third number is stored locally but unknown to the fake.
  for (const char* n : {"40311111111", "40322222222", "40399999999"}) {
    auto number = db::db_zadarma_number_import(*z.w.state->db, n, z.account_id);
    ASSERT_TRUE(number.ok());
    ASSERT_TRUE(db::db_number_set_status_b(*z.w.state->db, number->id).ok());
    ids.push_back(number->id);
  }
  EXPECT_EQ(pass(z.w, "zadarma"), 2u);  // the third left the account
  EXPECT_EQ(status_of(z.w, ids[0]), NumberStatus::unassigned);
  EXPECT_EQ(status_of(z.w, ids[1]), NumberStatus::unassigned);
  EXPECT_EQ(status_of(z.w, ids[2]), NumberStatus::error);
  EXPECT_EQ(z.fake.state()["numbers"][0]["sip"], "100200");
  // Saved as JSON text, hence the inner quotes, so that a disconnect can put the old SIP id back.
  EXPECT_EQ(z.setting(db::keys::zadarma_prev_sip_key("zadarma:40311111111")), "\"555111\"");
  EXPECT_EQ(z.sent("PUT").size(), 1u);  // the one already on the login is not sent again
}

TEST(NumberWatch, ZadarmaWithoutKeysOrLoginRepairsNothing) {
  using namespace zadarma;
  // Two separate reasons to do nothing: a login without API keys, then keys without a login.
  for (auto [connected, login] : {std::pair{false, "100200"}, {true, ""}}) {
    ZadarmaWorld z(njson::array({zadarma_number("40311111111", "555111")}), connected, login);
    std::string account = z.account_id;
    // Without a login the world may have no account, yet the number needs one to belong to, so an
    // account with an empty config is added.
    if (account.empty()) {
      auto acc = sip::db_sip_account_insert_carrier(*z.w.state->db, SipAccountKind::zadarma, sip::SipConfig{});
      ASSERT_TRUE(acc.ok());
      account = acc->id;
    }
    auto number = db::db_zadarma_number_import(*z.w.state->db, "40311111111", account);
    ASSERT_TRUE(number.ok());
    ASSERT_TRUE(db::db_number_set_status_b(*z.w.state->db, number->id).ok());
    EXPECT_EQ(pass(z.w, "zadarma"), 0u);
    EXPECT_TRUE(z.fake.requests().empty());
  }
}

}  // namespace
}  // namespace corvane::telnyx_test
