// Keeping the Twilio numbers of the stream route pointed at the public
// address, against the fake Twilio API on a manual clock: the address and
// its source, "Take calls" off, the 4-second reuse and force, the rows and
// statuses of numbers that Twilio takes or refuses, no account, numbers
// that are never touched, and the tunnel's address changes.
#include <gtest/gtest.h>

#include "db/access.hpp"
#include "app/app_state.hpp"
#include "runtime/clock.hpp"
#include "startup/startup_hooks.hpp"
#include "telephony/public_url.hpp"
#include "telephony/sip/store.hpp"
#include "twilio_rest/twilio_world.hpp"

namespace corvane::twilio_test {
namespace {

using namespace corvane::telephony;
using provider_commands_test::route;

// Loads the current settings, changes the two members and saves the whole record, so the other
// settings keep their values. The ASSERT returns from this helper only: after a failed save the
// calling test goes on, already marked as failed. auto_answer is the "Take calls" switch and is on
// unless a test passes false.
void set_settings(World& w, std::optional<std::string> public_url, bool auto_answer = true) {
  Settings s = app_state_settings(*w.state);
  s.public_url = std::move(public_url);
  s.auto_answer = auto_answer;
  ASSERT_TRUE(app_state_save_settings(*w.state, s).ok());
}

// Runs one synchronisation through run and hands back its status, so the test bodies read as plain
// sequential steps.
services::PublicUrlStatus sync(World& w, bool force) { return run(w, public_url_sync(w.app, force)); }

// Counts the write requests that reached the fake; adding the comparison adds 1 for a POST and 0
// for anything else. Other requests are left out, so a changed number of lookups doesn't upset the
// expected counts.
std::size_t posts(const TwilioFake& fake) {
  std::size_t n = 0;
  for (const auto& r : fake.requests()) n += r["method"] == "POST";
  return n;
}

// The account as the fake starts with it. The first number has an old voice address and is bound
// to application AP1, so there is an earlier configuration worth keeping; the second has an empty
// voice address and nothing to keep.
njson two_numbers() {
  return njson::array({{{"sid", kPn1}, {"phone_number", "+40311111111"}, {"friendly_name", "Recepție"},
                        {"voice_url", "https://old.example/voice"}, {"voice_application_sid", "AP1"}},
                       {{"sid", kPn2}, {"phone_number", "+40322222222"}, {"voice_url", ""}}});
}

// Gives a test a World that runs on a clock it moves by hand, so the reuse window is checked
// without waiting.
class PublicUrlSync : public ::testing::Test {
 protected:
  PublicUrlSync() : w(WorldOptions{{}, &clock}) {}
  // Failures carry text in the interface language and the tests compare that text word for word,
  // so the language is fixed to English first.
  void SetUp() override { ui_language_set(UiLanguage::En); }
  // Must stay declared before w. Members are built in this order and destroyed in reverse, and w
  // is given a pointer to the clock in the constructor.
  runtime::ManualClock clock;
  World w;
};

// The order of choice: no address at all, then the tunnel's address, then a manual address, which
// wins although the tunnel's is still stored.
TEST_F(PublicUrlSync, AddressSources) {
  EXPECT_EQ(public_base_url(*w.state).source, PublicUrlSource::none);
  ASSERT_TRUE(db::db_twilio_tunnel_url_store(*w.state->db, std::string("https://t.trycloudflare.com")).ok());
  auto base = public_base_url(*w.state);
  EXPECT_EQ(base.url, "https://t.trycloudflare.com");
  EXPECT_EQ(base.source, PublicUrlSource::tunnel);
  set_settings(w, "https://pub.example");
  base = public_base_url(*w.state);
  EXPECT_EQ(base.url, "https://pub.example");
  EXPECT_EQ(base.source, PublicUrlSource::manual);
  EXPECT_EQ(public_base_url_from_settings(*w.state->db, app_state_settings(*w.state)), "https://pub.example");
  // An empty stored string counts as no tunnel address. Once the manual one is removed as well,
  // the source is none again, not a tunnel with an empty URL.
  ASSERT_TRUE(db::db_twilio_tunnel_url_store(*w.state->db, std::string("")).ok());
  set_settings(w, std::nullopt);
  EXPECT_EQ(public_base_url(*w.state).source, PublicUrlSource::none);
  // Without an address the status is still well formed: a null url, the word none and an empty
  // list.
  auto status = sync(w, false);
  EXPECT_EQ(json::to_text(status), R"({"url":null,"source":"none","synced":[]})");
}

// With "Take calls" off, even a forced call sends nothing and emits no change event, although an
// account and an imported number are there. The address and its source are still reported.
TEST_F(PublicUrlSync, TakeCallsOffTouchesNothing) {
  TwilioFake fake(account_file(two_numbers()));
  point_at(w, fake);
  store_account(w);
  import_number(w, kPn1, "+40311111111");
  set_settings(w, "https://pub.example", false);
  EXPECT_EQ(json::to_text(sync(w, true)), R"({"url":"https://pub.example","source":"manual","synced":[]})");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(w.data_changed().empty());
}

// The steps build on one another: the expected POST counts run from 1 to 4 over the whole test, so
// moving a step changes the numbers after it.
TEST_F(PublicUrlSync, OnceWithinFourSecondsUnlessForced) {
  TwilioFake fake(account_file(two_numbers()));
  point_at(w, fake);
  store_account(w);
  auto pn1 = import_number(w, kPn1, "+40311111111");
  set_settings(w, "https://pub.example");
  auto first = sync(w, false);
  // The fake account holds two numbers but only PN1 was imported, so one row comes back: what is
  // synchronised is the local list, not the whole account.
  ASSERT_EQ(first.synced.size(), 1u);
  EXPECT_EQ(first.synced[0], (services::NumberSyncResult{pn1.id, "+40311111111", true, std::nullopt}));
  EXPECT_EQ(posts(fake), 1u);
  EXPECT_EQ(w.data_changed().size(), 1u);

  // One millisecond before the limit. The earlier rows are returned again and the POST count stays
  // at 1.
  clock.advance(std::chrono::milliseconds(4999));
  auto again = sync(w, false);
  EXPECT_EQ(again.synced, first.synced);
  EXPECT_EQ(posts(fake), 1u);
  EXPECT_EQ(w.data_changed().size(), 1u);  // a reuse emits nothing

  // Now 5,000 ms have passed since the first call, and an unforced call writes again.
  clock.advance(std::chrono::milliseconds(1));
  sync(w, false);
  EXPECT_EQ(posts(fake), 2u);
  // The clock hasn't moved since the last write, so this third POST is due to force alone.
  sync(w, true);
  EXPECT_EQ(posts(fake), 3u);
  // A new address is written at once.
  set_settings(w, "https://other.example");
  // Neither forced nor later in time: the different address is enough to end the reuse. The path
  // /twilio/voice is added to the base address.
  auto moved = sync(w, false);
  EXPECT_EQ(posts(fake), 4u);
  EXPECT_EQ(fake.state()["numbers"][0]["voice_url"], "https://other.example/twilio/voice");
  EXPECT_EQ(moved.synced.size(), 1u);
}

// One number succeeds and the other is refused in the same run. The refusal must not stop the run
// or hide the first result: both rows come back, each with its own outcome.
TEST_F(PublicUrlSync, RowsStatusesAndTheKeptConfiguration) {
  const std::string pn2_path = std::string("/2010-04-01/Accounts/") + kSid + "/IncomingPhoneNumbers/" + kPn2 + ".json";
  // Replaces the fake's answer for a POST to PN2 only, with status 500 and a Twilio error body;
  // PN1 keeps the normal behaviour.
  TwilioFake fake(account_file(two_numbers()),
                  njson::array({route("POST", pn2_path,
                                      {{"status", 500}, {"json", {{"code", 20500}, {"message", "Internal error"}}}})}));
  point_at(w, fake);
  store_account(w);
  auto pn1 = import_number(w, kPn1, "+40311111111");
  auto pn2 = import_number(w, kPn2, "+40322222222");
  // PN1 starts in error so that the later check proves a change: a successful write has to take it
  // back to unassigned.
  ASSERT_TRUE(db::db_number_set_status(*w.state->db, pn1.id, NumberStatus::error).ok());
  set_settings(w, "https://pub.example");
  auto status = sync(w, false);
  // The last piece uses the delimiter x because the text itself contains a closing bracket
  // followed by a quote, which would end a plain raw string too early.
  EXPECT_EQ(json::to_text(status),
            R"({"url":"https://pub.example","source":"manual","synced":[{"number_id":")" + pn1.id +
                R"(","e164":"+40311111111","ok":true,"error":null},{"number_id":")" + pn2.id +
                R"x(","e164":"+40322222222","ok":false,"error":"The number: Twilio returned an error: Internal error (Twilio code 20500)"}]})x");
  EXPECT_EQ(db::db_number_get(*w.state->db, pn1.id)->status, NumberStatus::unassigned);
  EXPECT_EQ(db::db_number_get(*w.state->db, pn2.id)->status, NumberStatus::error);
  // PN1 was bound to an application: its earlier configuration is kept.
  EXPECT_EQ(setting_text(w, db::keys::twilio_prev_voice_key(kPn1)),
            R"({"voice_url":"https://old.example/voice","voice_method":"POST","status_callback":"",)"
            R"("status_callback_method":"POST","voice_application_sid":"AP1","trunk_sid":""})");
  // PN2 had no voice address and no application, so no earlier configuration is stored for it.
  EXPECT_FALSE(setting_text(w, db::keys::twilio_prev_voice_key(kPn2)));
  // The six fields, in order, for both numbers.
  std::vector<njson> forms;
  // The refused request counts too: it was sent with the full form before the fake answered 500,
  // hence two forms.
  for (const auto& r : fake.requests())
    if (r["method"] == "POST") forms.push_back(r["form"]);
  ASSERT_EQ(forms.size(), 2u);
  // Pairs in an array, not an object, so that the order of the fields is compared as well. The two
  // empty values unbind the number from an application or trunk; while one is bound, Twilio
  // ignores the number's own voice address.
  const njson want = njson::array({njson::array({"VoiceUrl", "https://pub.example/twilio/voice"}),
                                   njson::array({"VoiceMethod", "POST"}),
                                   njson::array({"StatusCallback", "https://pub.example/twilio/status"}),
                                   njson::array({"StatusCallbackMethod", "POST"}),
                                   njson::array({"VoiceApplicationSid", ""}), njson::array({"TrunkSid", ""})});
  EXPECT_EQ(forms[0], want);
  EXPECT_EQ(forms[1], want);
}

// No account is stored here. A Telnyx number and a number on the SIP route must stay out of the
// result, while a Twilio stream number gets a row with an error.
TEST_F(PublicUrlSync, NoAccountAndNumbersNeverTouched) {
  TwilioFake fake(account_file(two_numbers()));
  point_at(w, fake);
  set_settings(w, "https://pub.example");
  auto sip = sip::db_sip_account_insert_carrier(*w.state->db, SipAccountKind::telnyx, sip::SipConfig{});
  ASSERT_TRUE(sip.ok());
  ASSERT_TRUE(db::db_telnyx_number_import(*w.state->db, "tx1", "+40344444444", sip->id).ok());
  EXPECT_TRUE(sync(w, true).synced.empty());  // no Twilio stream numbers: nothing, no event
  EXPECT_TRUE(w.data_changed().empty());

  auto pn1 = import_number(w, kPn1, "+40311111111");
  auto pn2 = import_number(w, kPn2, "+40322222222");
  // Set to error beforehand: a failed synchronisation must leave it so, as checked below.
  ASSERT_TRUE(db::db_number_set_status(*w.state->db, pn1.id, NumberStatus::error).ok());
  {
    // The block ends the hold on the database before sync is called, which works on the same
    // database.
    auto g = w.state->db->lock();
    ASSERT_TRUE(g.ok());
    // PN2 is a Twilio number, but on the SIP route it no longer takes calls through the stream
    // address, so only PN1 is left to report.
    ASSERT_TRUE(db::numbers_set_route(g->conn(), pn2.id, NumberRoute::sip, sip->id).ok());
  }
  auto status = sync(w, true);
  ASSERT_EQ(status.synced.size(), 1u);
  EXPECT_EQ(status.synced[0], (services::NumberSyncResult{pn1.id, "+40311111111", false,
                                                          std::string("The Twilio account isn't connected.")}));
  EXPECT_EQ(db::db_number_get(*w.state->db, pn1.id)->status, NumberStatus::error);
  EXPECT_TRUE(fake.requests().empty());
  // A run that has rows emits its event even when the only row failed and nothing was sent. The
  // run without rows above emitted none.
  EXPECT_EQ(w.data_changed().size(), 1u);
}

// A new tunnel address is stored and then pushed to Twilio; losing the tunnel clears the stored
// address.
TEST_F(PublicUrlSync, TunnelAddressChanges) {
  TwilioFake fake(account_file(two_numbers()));
  point_at(w, fake);
  store_account(w);
  import_number(w, kPn1, "+40311111111");
  // When run returns the address is already stored, but the write to Twilio may still be under
  // way, so the test has to wait for the POST instead of counting requests at once.
  run(w, tunnel_host_public_url_changed(w.app, std::string("https://a.trycloudflare.com")));
  EXPECT_EQ(db::db_twilio_tunnel_url_get(*w.state->db).value(), "https://a.trycloudflare.com");
  // The forced synchronisation runs as a task of its own.
  ASSERT_TRUE(fake.peer().wait_for([](const njson& l) { return l.value("method", "") == "POST"; }).has_value());
  EXPECT_EQ(public_base_url(*w.state).source, PublicUrlSource::tunnel);

  run(w, tunnel_host_public_url_changed(w.app, std::nullopt));
  EXPECT_FALSE(db::db_twilio_tunnel_url_get(*w.state->db).value());
  EXPECT_FALSE(setting_get_bool(*w.state->db, db::keys::kTwilioTunnelEnabled));
  setting_set_bool(*w.state->db, db::keys::kTwilioTunnelEnabled, true);
  EXPECT_TRUE(setting_get_bool(*w.state->db, db::keys::kTwilioTunnelEnabled));
}

// Checks only that the start-up hook is set; the hook isn't called here.
TEST(PublicUrlHooks, StartUpRepointIsInstalled) { EXPECT_TRUE(startup::startup_hooks().webhooks_repoint); }

}  // namespace
}  // namespace corvane::twilio_test
