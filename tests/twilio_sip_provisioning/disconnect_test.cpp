// Undoing the Twilio SIP connection, and the function update command,
// through the command table against the fake.
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "twilio_sip_provisioning/provision_world.hpp"

namespace corvane::twilio_test {
namespace {

using provider_commands_test::route;

// Runs the disconnect and function update commands by name and checks the report, the stored
// account, the vault and the fake after each. The disconnect carries on past a failed delete, and
// keeps the account, switched off, until a later run finds nothing left to remove. The account
// holds the only record of the sids, so deleting it early would strand resources at Twilio. Most
// tests connect first, and their failure routes are chosen so as not to disturb that connect.
std::string account_path(std::string rest) { return std::string("/2010-04-01/Accounts/") + kSid + rest; }

TEST(TwilioSipDisconnect, AFailedDeleteKeepsTheAccountUntilTheNextRunFinishes) {
  // The domain is the third resource that a connect makes, after the list and the credential,
  // which gives its sid. The route matches DELETE alone, so the connect passes.
  const std::string domain = account_path("/SIP/Domains/SD00000000000000000000000000000003.json");
  ProvisionWorld p(njson::array(
      {route("DELETE", domain, {{"status", 500}, {"json", {{"code", 20500}, {"message", "Internal Server Error"}}}, {"once", true}})}));
  ASSERT_EQ(p.connect()["ok"], true);
  const std::string id = p.account()->id;

  njson r = p.w.run("twilio_sip_disconnect");
  EXPECT_EQ(r["ok"], false) << r.dump();
  // The credential list is still deleted after the domain has failed, and no "account" step
  // appears. The J delimiter is needed because the texts contain a parenthesis followed by a
  // quote, which would end a plain raw string.
  const njson first_steps = njson::parse(R"J([["numbers",true,"1 number moved back to the tunnel"],
      ["function",true,"deleted"],["mapping",true,"deleted"],
      ["domain",false,"SIP domain: Twilio returned an error: Internal Server Error (Twilio code 20500)"],
      ["credential_list",true,"deleted"]])J");
  EXPECT_EQ(step_details(r), first_steps);
  // No public address: the number got back the application it was on.
  const njson number = p.fake.state()["numbers"][0];
  EXPECT_EQ(number["voice_application_sid"], kTwimlApp);
  EXPECT_EQ(number["voice_url"], "https://old.example/voice");
  EXPECT_EQ(p.stored_number().route, NumberRoute::stream);
  auto left = p.account();
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->enabled);
  const auto& res = *left->config.twilio;
  // A sid is cleared once its delete succeeds, so what is left here is exactly what the next run
  // must delete. The unique name of the service outlives the service itself.
  EXPECT_TRUE(res.domain_sid && res.domain_name);
  EXPECT_FALSE(res.service_sid || res.registration_mapping_sid || res.credential_list_sid || res.credential_sid ||
               res.function_domain || res.code_hash);
  EXPECT_TRUE(res.service_unique_name);
  // The password goes together with the account, so it stays while the account does.
  EXPECT_TRUE(p.w.secret(sip::sip_password_key(id)));
  EXPECT_EQ(njson::parse(json::to_text(p.w.state->twilio_sip_last_report.get().value())), r);

  r = p.w.run("twilio_sip_disconnect");
  EXPECT_EQ(r["ok"], true) << r.dump();
  // Steps whose sids are gone are left out: the function, mapping and list are not tried a second
  // time.
  const njson second_steps = njson::parse(R"J([["numbers",true,"0 numbers moved back to the tunnel"],
      ["domain",true,"deleted"],["account",true,"deleted"]])J");
  EXPECT_EQ(step_details(r), second_steps);
  EXPECT_EQ(r["steps"][2]["label"], "SIP connection in the app");
  EXPECT_FALSE(p.account());
  EXPECT_FALSE(p.w.secret(sip::sip_password_key(id)));
  EXPECT_EQ(p.held(), (njson{{"lists", njson::array()}, {"credentials", njson::array()}, {"domains", njson::array()},
                             {"mappings", njson::array()}, {"services", njson::array()},
                             {"environments", njson::array()}, {"functions", njson::array()}}));

  r = p.w.run("twilio_sip_disconnect");
  const njson nothing = njson::parse(
      R"J({"ok":true,"steps":[{"key":"account","label":"SIP connection","ok":true,"detail":"nothing to delete"}]})J");
  // A further run with no account is a success, not an error, so repeating the command does no
  // harm.
  EXPECT_EQ(r, nothing);
}

TEST(TwilioSipDisconnect, ANumberThatCannotGoBackKeepsTheAccountAndEveryDeleteRuns) {
  // There is no "once" here, so the move back fails however often it is tried.
  ProvisionWorld p(njson::array({route("POST", account_path(std::string("/IncomingPhoneNumbers/") + kPn1 + ".json"),
                                       {{"status", 500}, {"json", {{"code", 20500}, {"message", "Internal Server Error"}}}})}));
  // The number is moved by hand: the connect's own move would fail too.
  ASSERT_EQ(p.connect(std::vector<std::string>{})["ok"], true);
  const std::string id = p.account()->id;
  {
    auto g = p.w.state->db->lock();
    // The route is set in the database alone, which gives the disconnect a number to move back
    // without the refused request.
    ASSERT_TRUE(db::numbers_set_route(g->conn(), p.number.id, NumberRoute::sip, id).ok());
  }
  // This time there is a public address, which the first test does without.
  put_setting(p.w, "public_url", "https://pub.example");
  const njson r = p.w.run("twilio_sip_disconnect");
  EXPECT_EQ(r["ok"], false);
  ASSERT_EQ(r["steps"].size(), 5u) << r.dump();
  EXPECT_EQ(r["steps"][0]["detail"], "+40311111111: The number: Twilio returned an error: Internal Server Error (Twilio code 20500)");
  // The four deletes after the failed number all run and succeed; the missing sixth step is the
  // removal of the account.
  for (int i = 1; i < 5; ++i) EXPECT_EQ(r["steps"][i]["ok"], true) << r["steps"][i].dump();
  EXPECT_TRUE(p.account());
  EXPECT_FALSE(p.account()->enabled);
  // The stored route changes only when Twilio has accepted the move, so the two sides still agree.
  EXPECT_EQ(p.stored_number().route, NumberRoute::sip);
}

TEST(TwilioSipDisconnect, WithoutTheTwilioAccountNothingIsDeleted) {
  ProvisionWorld p;
  ASSERT_EQ(p.connect()["ok"], true);
  ASSERT_TRUE(secret_delete(p.w.state->vault, twilio::kAuthTokenSecret).ok());
  // The request count must be the same afterwards: the missing token is noticed before anything is
  // sent.
  const std::size_t before = p.requests().size();
  const njson r = p.w.run("twilio_sip_disconnect");
  EXPECT_EQ(r["code"], "missing_key");
  EXPECT_EQ(r["message"],
            "The Twilio account isn't connected. Connect it in Numbers & SIP. The SIP resources in Twilio can only be "
            "deleted while the account is connected.");
  EXPECT_EQ(p.requests().size(), before);
  EXPECT_TRUE(p.account());
}

TEST(TwilioSipUpdateFunction, WithoutAConnectionThenAfterOne) {
  ProvisionWorld p;
  njson r = p.w.run("twilio_sip_update_function");
  const njson none = njson::parse(R"J({"ok":false,"steps":[{"key":"function","label":"Twilio function (TwiML)",)J"
                                  R"J("ok":false,"detail":"Twilio isn't connected over SIP."}]})J");
  // A missing SIP connection gives a report with a failed step, while a missing Twilio account,
  // further down, gives an error code and no steps.
  EXPECT_EQ(r, none);
  ASSERT_EQ(p.connect()["ok"], true);
  const auto fd = *p.account()->config.twilio->function_domain;
  r = p.w.run("twilio_sip_update_function");
  const njson published =
      njson::parse(R"J({"ok":true,"steps":[{"key":"function","label":"Twilio function (TwiML)",)J"
                   R"J("ok":true,"detail":"already published (https://)J" + fd + R"J(/corvane)"}]})J");
  EXPECT_EQ(r, published);
  EXPECT_EQ(njson::parse(json::to_text(p.w.state->twilio_sip_last_report.get().value())), r);
  // Without the Twilio account the command fails and keeps the last report.
  ASSERT_TRUE(secret_delete(p.w.state->vault, twilio::kAuthTokenSecret).ok());
  EXPECT_EQ(p.w.run("twilio_sip_update_function")["code"], "missing_key");
  // The stored report is still the earlier success, since the failed command produced none of its
  // own.
  EXPECT_EQ(njson::parse(json::to_text(p.w.state->twilio_sip_last_report.get().value())), r);
}

}  // namespace
}  // namespace corvane::twilio_test
