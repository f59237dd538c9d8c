// A Twilio number moved onto the SIP route and back, against the fake
// Twilio API: the function address with its fallback, the configuration
// kept before the take-over and given back, the route recorded only when
// Twilio took the change, and the checks made before a move onto SIP.
#include <gtest/gtest.h>

#include "db/access.hpp"
#include "db/numbers.hpp"
#include "i18n/language.hpp"
#include "telephony/sip/provision/resources.hpp"
#include "telephony/rest/numbers.hpp"
#include "telephony/sip/provision/routing.hpp"
#include "telephony/twilio_sip.hpp"
#include "twilio_rest/twilio_world.hpp"

namespace corvane::twilio_test {
namespace {

using namespace corvane::telephony::provision;

constexpr const char* kApp = "AP00000000000000000000000000000001";

// The voice method is GET, unlike the POST that a move onto SIP writes, so a restore that forgets
// the method shows up. There is no trunk_sid here.
njson bound_number() {
  return njson{{"sid", kPn1},
               {"phone_number", "+40311111111"},
               {"voice_url", "https://old.example/voice"},
               {"voice_method", "GET"},
               {"status_callback", "https://old.example/status"},
               {"status_callback_method", "POST"},
               {"voice_application_sid", kApp}};
}

// A field absent at the fake becomes null, which is not equal to "". An expected "" therefore
// proves that the field was really written.
njson voice_of(const njson& state, std::size_t i) {
  const njson& n = state["numbers"][i];
  njson out;
  for (auto k : {"voice_url", "voice_method", "status_callback", "status_callback_method", "voice_application_sid",
                 "trunk_sid"})
    out[k] = n.value(k, njson());
  return out;
}

// In a query a bare + is read as a space, so it has to become %2B. Other characters, such as the
// spaces in the last case, pass through unchanged. No fallback and an empty one both leave the
// parameter out.
TEST(TwilioNumberRouting, FunctionUrlWritesOnlyThePlusOfTheFallback) {
  EXPECT_EQ(twilio_function_url("f.twil.io", std::nullopt), "https://f.twil.io/corvane");
  EXPECT_EQ(twilio_function_url("f.twil.io", ""), "https://f.twil.io/corvane");
  EXPECT_EQ(twilio_function_url("f.twil.io", "+40721000009"), "https://f.twil.io/corvane?fb=%2B40721000009");
  EXPECT_EQ(twilio_function_url("f.twil.io", "0721 000 009"), "https://f.twil.io/corvane?fb=0721 000 009");
}

// A kept address that belongs to the application would send calls back to the route being left, so
// it is swapped for the cleared configuration as a whole, and the callback and application SID go
// with it.
TEST(TwilioNumberRouting, RestoreConfigLeavesOutTheApplicationsOwnAddresses) {
  const VoiceConfig blank = twilio::voice_config_cleared();
  auto with_url = [](std::string url) {
    VoiceConfig c{url, "GET", "https://x.example/s", "GET", kApp, ""};
    return c;
  };
  EXPECT_EQ(twilio_restore_config(std::nullopt), blank);
  EXPECT_EQ(twilio_restore_config(with_url("https://pub.example/twilio/voice")), blank);
  EXPECT_EQ(twilio_restore_config(with_url("https://corvane-ab-1000.twil.io/corvane?fb=%2B4")), blank);
  // Near misses that must be kept in full: an empty address, a very short one, a path one letter
  // short of /twilio/voice, and a twil.io host that lacks the corvane- prefix.
  for (std::string kept : {"https://old.example/voice", "", "http://a", "/twilio/voic", "http://x.twil.io/corvane"})
    EXPECT_EQ(twilio_restore_config(with_url(kept)), with_url(kept)) << kept;
  // The same test of ownership, but an address of the application's own gives no value here, where
  // twilio_restore_config gives a blank configuration.
  EXPECT_FALSE(prev_voice_not_own(with_url("https://pub.example/twilio/voice")));
  EXPECT_EQ(prev_voice_not_own(with_url("https://old.example/voice")), with_url("https://old.example/voice"));
}

// Starts each test with one number bound to an application and a SIP account that has been
// prepared but not provisioned, so it has no function domain yet.
class RoutingWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_language_set(UiLanguage::En);
    point_at(w, fake);
    store_account(w);
    number = import_number(w, kPn1, "+40311111111");
    // The client is made from what is stored, so it comes after the fake's address and the
    // account. A test that points the world at another fake has to make a new client.
    client = stored_client(w);
    auto made = telephony::twilio_sip_account_prepare(*w.state->db, sip::TwilioSipRequest{"dublin", SipTransport::udp, {}});
    ASSERT_TRUE(made.ok());
    account = made.value();
  }
  numbers::NumberRecord stored(const std::string& id) {
    auto n = db::db_number_get_locked(*w.state->db, id);
    EXPECT_TRUE(n.ok());
    return n.ok() ? n.value() : numbers::NumberRecord{};
  }

  World w;
  TwilioFake fake{account_file(njson::array({bound_number(), njson{{"sid", kPn2}, {"phone_number", "+40322222222"}}}))};
  numbers::NumberRecord number;
  twilio::TwilioClient client;
  sip::SipAccount account;
};

TEST_F(RoutingWorld, PointToAppKeepsTheBoundConfigurationAndRecordsTheRoute) {
  {
    // The guard has its own block so that the lock is released before the move, which works on the
    // same database.
    auto g = w.state->db->lock();
    ASSERT_TRUE(db::numbers_set_status(g->conn(), number.id, NumberStatus::error).ok());
  }
  // The fallback is set on the copy in memory only. It still reaches the address below, so the
  // move uses the record it is handed.
  number.fallback_number = "+40721000009";
  Status s = run(w, twilio_number_point_to_app(client, w.rt, w.state->db, number, "corvane-ab-1000.twil.io", account.id));
  ASSERT_TRUE(s.ok()) << s.error().message;
  // Clearing the application SID matters as much as the new address: Twilio ignores a number's
  // voice URL while an application is bound to it.
  EXPECT_EQ(voice_of(fake.state(), 0),
            (njson{{"voice_url", "https://corvane-ab-1000.twil.io/corvane?fb=%2B40721000009"},
                   {"voice_method", "POST"},
                   {"status_callback", ""},
                   {"status_callback_method", "POST"},
                   {"voice_application_sid", ""},
                   {"trunk_sid", ""}}));
  const auto n = stored(number.id);
  EXPECT_EQ(n.route, NumberRoute::sip);
  EXPECT_EQ(n.sip_account_id, account.id);
  EXPECT_EQ(n.status, NumberStatus::unassigned);  // out of error, no agent
  // The configuration is kept under the number's Twilio SID, not under its local id.
  auto kept = db::db_prev_voice_get(*w.state->db, kPn1);
  ASSERT_TRUE(kept.ok() && kept.value());
  EXPECT_EQ(kept.value()->voice_application_sid, kApp);

  // Back without a public address: the kept configuration, all six fields.
  s = run(w, twilio_number_point_to_stream(client, w.rt, w.state->db, stored(number.id), std::nullopt));
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(voice_of(fake.state(), 0), (njson{{"voice_url", "https://old.example/voice"},
                                              {"voice_method", "GET"},
                                              {"status_callback", "https://old.example/status"},
                                              {"status_callback_method", "POST"},
                                              {"voice_application_sid", kApp},
                                              {"trunk_sid", ""}}));
  EXPECT_EQ(stored(number.id).route, NumberRoute::stream);
  EXPECT_FALSE(stored(number.id).sip_account_id);
}

// The fake answers the update with status 500. The whole record is compared before and after, so a
// route, account or status saved ahead of Twilio's answer would fail the test.
TEST_F(RoutingWorld, ARefusedPostLeavesTheNumberAsItWas) {
  TwilioFake refusing{account_file(njson::array({bound_number()})),
                      njson::array({provider_commands_test::route(
                          "POST", fake.account_path(std::string("/IncomingPhoneNumbers/") + kPn1 + ".json"),
                          {{"status", 500}, {"json", {{"code", 20500}, {"message", "Internal Server Error"}}}})})};
  point_at(w, refusing);
  const auto before = stored(number.id);
  // A fresh client is needed here: the fixture's was made while the world still pointed at the
  // first fake.
  Status s = run(w, twilio_number_point_to_app(stored_client(w), w.rt, w.state->db, number, "f.twil.io", account.id));
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("(Twilio code 20500)"), std::string::npos) << s.error().message;
  EXPECT_EQ(stored(number.id), before);
}

TEST_F(RoutingWorld, PointToStreamWithAPublicAddressOrForAReleasedNumber) {
  ASSERT_TRUE(run(w, twilio_number_point_to_app(client, w.rt, w.state->db, number, "f.twil.io", account.id)).ok());
  const std::size_t before = fake.requests().size();
  Status s = run(w, twilio_number_point_to_stream(client, w.rt, w.state->db, stored(number.id), "https://pub.example"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(fake.requests().size(), before + 1);  // one post, the kept configuration not read at Twilio
  EXPECT_EQ(voice_of(fake.state(), 0)["voice_url"], "https://pub.example/twilio/voice");
  EXPECT_EQ(voice_of(fake.state(), 0)["status_callback"], "https://pub.example/twilio/status");

  // A number Twilio no longer has is moved all the same.
  auto gone = import_number(w, "PN99999999999999999999999999999999", "+40399999999");
  {
    auto g = w.state->db->lock();
    // The route is written straight into the database, because the fake has no number with this
    // SID and a move onto SIP through it couldn't be relied on to set the scene.
    ASSERT_TRUE(db::numbers_set_route(g->conn(), gone.id, NumberRoute::sip, account.id).ok());
  }
  s = run(w, twilio_number_point_to_stream(client, w.rt, w.state->db, stored(gone.id), std::nullopt));
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(stored(gone.id).route, NumberRoute::stream);
}

// Two refusals are told apart by their message: an account exists but its resources are
// incomplete, or there is no account at all.
TEST_F(RoutingWorld, SipTargetNeedsAnAccountAndACompleteConnection) {
  auto r = twilio_sip_target(*w.state->db);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "invalid_input");
  EXPECT_EQ(r.error().message, "The Twilio SIP connection isn't complete: run “Connect over SIP” again.");
  auto& db = *w.state->db;
  // Each setter gets the account returned by the one before. Passing the fixture's `account` each
  // time would save only the latest resource: the mapping step would drop SD1 again.
  auto a = sip_account_set_domain(db, account, "SD1", "corvane-ab.sip.twilio.com");
  a = sip_account_set_mapping(db, a.value(), "CL1");
  a = sip_account_set_environment(db, a.value(), "ZE1", "corvane-ab-1000.twil.io");
  a = sip_account_set_build(db, a.value(), "ZB1", "h");
  ASSERT_TRUE(a.ok());
  r = twilio_sip_target(db);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->account_id, account.id);
  EXPECT_EQ(r->function_domain, "corvane-ab-1000.twil.io");

  // With the account gone, the earlier success must not linger: the target is looked up afresh on
  // each call.
  ASSERT_TRUE(sip::db_sip_account_delete(db, account.id).ok());
  r = twilio_sip_target(db);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "First connect Twilio over SIP (“Connect over SIP, no tunnel”).");
  EXPECT_FALSE(zadarma_sip_login_of(db));
}

}  // namespace
}  // namespace corvane::twilio_test
