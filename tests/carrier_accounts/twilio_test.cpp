// The fallback number of a Twilio number on the SIP route, handed to Twilio
// in the address of the application's routing function, against the fake
// Twilio with the SIP connection made by the connect command.
#include <gtest/gtest.h>

#include "db/numbers.hpp"
#include "telephony/rest/client.hpp"
#include "twilio_sip_provisioning/provision_world.hpp"

namespace corvane::twilio_test {
namespace {

TEST(NumberUpdate, ATwilioSipNumberCarriesItsFallbackInTheFunctionAddress) {
  ProvisionWorld p;
  ASSERT_EQ(p.connect()["ok"], true);
  const std::string function = "https://" + *p.account()->config.twilio->function_domain + "/corvane";
  const auto voice_url = [&] { return p.fake.state()["numbers"][0]["voice_url"].get<std::string>(); };
  // An earlier failure left the number in error: the store step keeps it,
  // the carrier step that succeeds repairs it in the table.
  ASSERT_TRUE(db::db_number_set_status_b(*p.w.state->db, p.number.id).ok());

  njson out = p.w.run("number_update", {{"id", p.number.id}, {"patch", {{"fallback_number", "0040 721 000 000"}}}});
  EXPECT_EQ(out["fallback_number"], "+40721000000") << out.dump();
  EXPECT_EQ(out["status"], "error");
  EXPECT_EQ(voice_url(), function + "?fb=%2B40721000000");
  EXPECT_EQ(p.stored_number().status, NumberStatus::unassigned);
  EXPECT_EQ(p.stored_number().route, NumberRoute::sip);

  std::size_t before = p.requests().size();
  out = p.w.run("number_update", {{"id", p.number.id}, {"patch", {{"label", "Desk"}}}});
  EXPECT_EQ(out["label"], "Desk") << out.dump();
  EXPECT_EQ(p.requests().size(), before);  // no fallback number in the patch: nothing sent

  out = p.w.run("number_update", {{"id", p.number.id}, {"patch", {{"fallback_number", nullptr}}}});
  EXPECT_TRUE(out["fallback_number"].is_null()) << out.dump();
  EXPECT_EQ(voice_url(), function);

  // Twilio refuses the stored token: the change stays, the answer says so.
  p.w.put(twilio::kAuthTokenSecret, "fedcba9876543210fedcba9876543210");
  out = p.w.run("number_update", {{"id", p.number.id}, {"patch", {{"fallback_number", "+40721000000"}}}});
  EXPECT_TRUE(out.value("message", "").starts_with("The fallback number is saved, but Twilio wasn't updated: "))
      << out.dump();
  EXPECT_EQ(p.stored_number().fallback_number, "+40721000000");
  EXPECT_EQ(p.stored_number().status, NumberStatus::unassigned);
  EXPECT_EQ(voice_url(), function);
}

TEST(NumberUpdate, ATwilioNumberOnTheStreamRouteSendsNothing) {
  ProvisionWorld p;
  const std::size_t before = p.requests().size();
  const njson out = p.w.run("number_update", {{"id", p.number.id}, {"patch", {{"fallback_number", "+40721000000"}}}});
  EXPECT_EQ(out["fallback_number"], "+40721000000") << out.dump();
  EXPECT_EQ(out["route"], "stream");
  EXPECT_EQ(p.requests().size(), before);
}

}  // namespace
}  // namespace corvane::twilio_test
