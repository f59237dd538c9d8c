// Taking Twilio numbers into the application against the fake Twilio API:
// the label rule, the stored number with its earlier configuration kept in
// the same transaction, the stream webhooks, a refused post, the conflict
// of a second import, and what is never sent.
#include <gtest/gtest.h>

#include "db/module_keys.hpp"
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "telephony/numbers.hpp"
#include "telephony/sip/store.hpp"
#include "twilio_rest/twilio_world.hpp"

namespace corvane::twilio_test {
namespace {

using provider_commands_test::route;
using provider_commands_test::requests_to;

// Drives the number commands end to end: each fixture test runs a command through World, then
// compares its reply with the requests the fake recorded, the stored rows and settings, and the
// change events. NumberImport supplies the account and one number whose POST fails, and the route
// and remove fixtures build on it because both commands act on a number already taken in. Whether
// a public address is set before the import decides if anything is posted, so tests call
// set_public_url first or leave it out on purpose. Requests and events accumulate through a test,
// which is why many checks take a count beforehand or look at the last entry.
std::string number_path(std::string_view pn) {
  return std::string("/2010-04-01/Accounts/") + kSid + "/IncomingPhoneNumbers/" + std::string(pn) + ".json";
}

constexpr const char* kPn4 = "PN44444444444444444444444444444444";

// Each entry serves a different case. kPn1 carries someone else's webhook and an application SID,
// kPn2 has a friendly name without letters, kPn3 already points at a /twilio/voice path, and kPn4
// has a number that is not in international form. Fields left out here, such as voice_method,
// exercise the defaults used when the earlier configuration is saved.
njson account_numbers() {
  return njson::array({{{"sid", kPn1},
                        {"phone_number", "+40311111111"},
                        {"friendly_name", "Recepție"},
                        {"voice_url", "https://old.example/voice"},
                        {"voice_application_sid", "AP1"}},
                       {{"sid", kPn2}, {"phone_number", "+40312345602"}, {"friendly_name", "(031) 234-5602"}},
                       {{"sid", kPn3},
                        {"phone_number", "+40313333333"},
                        {"friendly_name", "Old app"},
                        {"voice_url", "https://older.example/twilio/voice"}},
                       {{"sid", kPn4}, {"phone_number", "0313"}}});
}

// Starts from the current settings so that the other fields survive the save. The ASSERT needs a
// void function and leaves only this helper when it fails; the calling test carries on.
void set_public_url(World& w, std::optional<std::string> url) {
  Settings s = app_state_settings(*w.state);
  s.public_url = std::move(url);
  ASSERT_TRUE(app_state_save_settings(*w.state, s).ok());
}

// Keeps the fields as an ordered list rather than a map, so comparisons also catch a changed order
// or a repeated field, and callers may rely on index 0 being VoiceUrl.
std::vector<std::pair<std::string, std::string>> form_of(const njson& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : request["form"]) out.emplace_back(p[0], p[1]);
  return out;
}

// A friendly name becomes the label, trimmed, once it holds a letter of any script; otherwise the
// label is empty. "Офис 2" keeps its digit because letters stand beside it, while "(031) 234-5602"
// has none and gives "".
TEST(TwilioNumberLabel, OnlyAWordMakesALabel) {
  struct Case {
    const char* friendly;
    const char* want;
  } cases[] = {
      {"(031) 234-5602", ""}, {"+40 31 111 1111", ""}, {"   ", ""},          {"", ""},
      {"  Recepție  ", "Recepție"}, {"ăîș", "ăîș"}, {"Офис 2", "Офис 2"}, {"東京", "東京"},
      {"x", "x"},  // one ASCII letter
      {"\u00aa", "\u00aa"},  // the first alphabetic character past ASCII
      {"12 \u00b2", ""},     // a superscript digit is no letter
  };
  for (const auto& c : cases) EXPECT_EQ(telephony::twilio_number_label(c.friendly), c.want) << c.friendly;
}

// The fake is declared before the world, so it is built first and destroyed last: whatever the
// world still does while it is torn down finds the fake alive.
class NumberImport : public ::testing::Test {
 protected:
  // Only the POST to kPn2 is overridden with a 500; reading that number still works, so an import
  // gets as far as the post before it fails.
  NumberImport()
      : fake(account_file(account_numbers()),
             njson::array({route("POST", number_path(kPn2),
                                 {{"status", 500}, {"json", {{"code", 20500}, {"message", "Internal Server Error"}}}})})) {
    // The language is set outside the world and could carry over from another test, and several
    // checks compare English messages.
    ui_language_set(UiLanguage::En);
    point_at(w, fake);
    store_account(w);
  }
  njson import(std::string sid) { return w.run("number_import", {{"sid", std::move(sid)}}); }

  TwilioFake fake;
  World w;
};

TEST_F(NumberImport, StreamRouteWithTheEarlierConfigurationKept) {
  set_public_url(w, "https://pub.example");
  // The blanks around the SID are deliberate: the reply must carry the trimmed SID, and the
  // requests must go to the trimmed path.
  const njson n = import(" " + std::string(kPn1) + " ");
  ASSERT_FALSE(n.contains("code")) << n.dump();
  EXPECT_EQ(n["sid"], kPn1);
  EXPECT_EQ(n["e164"], "+40311111111");
  EXPECT_EQ(n["label"], "Recepție");
  EXPECT_EQ(n["status"], "unassigned");
  EXPECT_EQ(n["route"], "stream");
  // The read and the update share one path, so this list holds the GET as well as the POST, in
  // order.
  auto posts = requests_to(fake.peer(), number_path(kPn1));
  ASSERT_EQ(posts.size(), 2u);  // the read, then the six fields
  EXPECT_EQ(posts[1]["method"], "POST");
  // The two empty SIDs matter as much as the addresses: Twilio ignores a number's VoiceUrl while a
  // voice application or a trunk is attached to it.
  EXPECT_EQ(form_of(posts[1]), (std::vector<std::pair<std::string, std::string>>{
                                   {"VoiceUrl", "https://pub.example/twilio/voice"},
                                   {"VoiceMethod", "POST"},
                                   {"StatusCallback", "https://pub.example/twilio/status"},
                                   {"StatusCallbackMethod", "POST"},
                                   {"VoiceApplicationSid", ""},
                                   {"TrunkSid", ""}}));
  // The fake's answer for kPn1 has only voice_url and voice_application_sid. The absent methods
  // are stored as "POST" and the other absent fields as "", so a later removal has a full set of
  // six to send back.
  EXPECT_EQ(njson::parse(*setting_text(w, db::keys::twilio_prev_voice_key(kPn1))),
            (njson{{"voice_url", "https://old.example/voice"},
                   {"voice_method", "POST"},
                   {"status_callback", ""},
                   {"status_callback_method", "POST"},
                   {"voice_application_sid", "AP1"},
                   {"trunk_sid", ""}}));
  EXPECT_EQ(w.data_changed(), (std::vector<njson>{{{"entity", "numbers"}, {"id", n["id"]}}}));

  // The same number again, in every language.
  for (auto lang : {UiLanguage::Ro, UiLanguage::En, UiLanguage::It, UiLanguage::Es}) {
    // The expected text is looked up after the switch, so each round compares within one language;
    // the literal after the loop pins the English wording itself.
    ui_language_set(lang);
    const njson again = import(kPn1);
    EXPECT_EQ(again["code"], "conflict");
    EXPECT_EQ(again["message"], i18n::tr(db::texts::kNumberAlreadyImported));
  }
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(import(kPn1)["message"], "The number is already imported.");
  // Still the two requests of the first import: the five repeated ones were refused without
  // contacting this number's path.
  EXPECT_EQ(requests_to(fake.peer(), number_path(kPn1)).size(), 2u);
}

// A failed post does not fail the command. The number is stored and announced, and the failure
// shows in its status.
TEST_F(NumberImport, ARefusedPostLeavesTheNumberInError) {
  set_public_url(w, "https://pub.example");
  const njson n = import(kPn2);
  ASSERT_FALSE(n.contains("code")) << n.dump();
  EXPECT_EQ(n["label"], "");
  EXPECT_EQ(n["status"], "error");
  EXPECT_EQ(w.data_changed().size(), 1u);
  // Reads the row back, since the reply alone would not prove that the error status was saved.
  auto stored = db::db_number_get_locked(*w.state->db, n["id"].get<std::string>());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->status, NumberStatus::error);
  // An empty earlier address is kept too.
  EXPECT_EQ(njson::parse(*setting_text(w, db::keys::twilio_prev_voice_key(kPn2)))["voice_url"], "");
}

TEST_F(NumberImport, WithoutAnAddressNothingIsPosted) {
  const njson n = import(kPn1);
  EXPECT_EQ(n["status"], "unassigned");
  for (const auto& r : fake.requests()) EXPECT_EQ(r["method"], "GET");
}

// The kept address would be sent back on removal, so one of the application's own must not be
// kept. The host here is older.example, not the current pub.example, so recognition cannot depend
// on the present public address.
TEST_F(NumberImport, AnApplicationAddressIsNotKeptAsTheEarlierOne) {
  set_public_url(w, "https://pub.example");
  ASSERT_FALSE(import(kPn3).contains("code"));
  EXPECT_EQ(setting_text(w, db::keys::twilio_prev_voice_key(kPn3)), std::nullopt);
}

// The refusals run in sequence on one database, so the empty list and the absent events checked
// near the end cover the first three together. The account is disconnected last because the
// earlier steps need it.
TEST_F(NumberImport, RefusalsStoreNothing) {
  set_public_url(w, "https://pub.example");
  // Not in international form.
  njson bad = import(kPn4);
  EXPECT_EQ(bad["code"], "invalid_input");
  EXPECT_EQ(bad["message"], "“0313” isn't a number in international format (+40…).");
  // Unknown at Twilio.
  njson unknown = import("PN00000000000000000000000000000000");
  EXPECT_EQ(unknown["code"], "not_found");
  // A setting that cannot be written takes the row with it.
  {
    // The inner block releases the database guard before the import, which works on the same
    // database.
    auto g = w.state->db->lock();
    ASSERT_TRUE(g.ok());
    // A TEMP trigger exists only on the connection that creates it, so the import must write
    // through this one to meet it. The key pattern lets other settings be written as usual.
    ASSERT_TRUE(g->conn()
                    .execute_batch("CREATE TEMP TRIGGER refuse_prev BEFORE INSERT ON settings "
                                   "WHEN NEW.key LIKE 'twilio.prev_voice.%' BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                    .ok());
  }
  njson failed = import(kPn1);
  EXPECT_EQ(failed["code"], "db");
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so an empty
  // list means the command rolled back the number's row itself.
  EXPECT_EQ(db::db_numbers_list(*w.state->db).value().size(), 0u);
  EXPECT_TRUE(w.data_changed().empty());
  // No account: missing_key, and nothing is asked of Twilio.
  const std::size_t asked = fake.requests().size();
  ASSERT_TRUE(secret_delete(w.state->vault, twilio::kAuthTokenSecret).ok());
  njson missing = import(kPn1);
  EXPECT_EQ(missing["code"], "missing_key");
  EXPECT_EQ(missing["message"], "The Twilio account isn't connected. Connect it in Numbers & SIP.");
  EXPECT_EQ(fake.requests().size(), asked);
}

// A Twilio SIP connection row with the identifiers the provisioning records;
// `build` decides whether it is complete.
std::string twilio_sip_row(World& w, bool build, bool enabled = true) {
  sip::SipConfig config;
  config.server = "corvane-1234.sip.dublin.twilio.com";
  config.username = "corvane";
  sip::TwilioSipResources r;
  r.domain_name = "corvane-1234.sip.twilio.com";
  r.domain_sid = "SD1";
  r.registration_mapping_sid = "RM1";
  if (build) r.build_sid = "ZB1";
  r.function_domain = "corvane-1234-dev.twil.io";
  config.twilio = r;
  auto a = sip::db_sip_account_insert_carrier(*w.state->db, SipAccountKind::twilio, config);
  // EXPECT is used because ASSERT cannot return from a function with a result; a failed insert is
  // reported and yields an empty id.
  EXPECT_TRUE(a.ok());
  if (!enabled) EXPECT_TRUE(sip::db_sip_account_update(*w.state->db, a->id, a->label, false, config).ok());
  return a.ok() ? a->id : std::string();
}

TEST_F(NumberImport, ACompleteSipConnectionTakesTheNumber) {
  set_public_url(w, "https://pub.example");
  // Present but disabled, or missing its build: the stream route.
  const std::string disabled = twilio_sip_row(w, true, false);
  // Each step imports a different number, as a second import of the same one would be a conflict,
  // and deletes its connection so that the next step sees only its own.
  EXPECT_EQ(import(kPn1)["route"], "stream");
  ASSERT_TRUE(sip::db_sip_account_delete(*w.state->db, disabled).ok());
  const std::string incomplete = twilio_sip_row(w, false);
  EXPECT_EQ(import(kPn3)["route"], "stream");
  ASSERT_TRUE(sip::db_sip_account_delete(*w.state->db, incomplete).ok());
  // Complete and enabled: the routing function, never the stream webhooks.
  const std::string account = twilio_sip_row(w, true);
  const njson n = import(kPn2);
  ASSERT_FALSE(n.contains("code")) << n.dump();
  // Twilio refuses PN2's post: the number stays stored, in error, off SIP.
  EXPECT_EQ(n["status"], "error");
  // The route follows what Twilio accepted, not what was attempted: the post below carried the
  // function's address, yet the number stays on stream.
  EXPECT_EQ(n["route"], "stream");
  auto posts = requests_to(fake.peer(), number_path(kPn2));
  ASSERT_FALSE(posts.empty());
  // The host is the function_domain recorded in the connection row, not the public address set
  // above.
  EXPECT_EQ(form_of(posts.back())[0], (std::pair<std::string, std::string>{"VoiceUrl", "https://corvane-1234-dev.twil.io/corvane"}));
}

class NumberRoute : public NumberImport {
 protected:
  // Takes the id as JSON so that a reply's "id" can be passed straight on.
  njson route_to(const njson& id, std::string route) {
    return w.run("number_set_route", {{"id", id}, {"route", std::move(route)}});
  }
};

TEST_F(NumberRoute, RefusedBeforeTwilioIsAsked) {
  const njson n = import(kPn1);
  auto sip_account = sip::db_sip_account_insert(*w.state->db, "Birou", false, sip::SipConfig{});
  ASSERT_TRUE(sip_account.ok());
  auto sip_number = db::db_sip_number_add(*w.state->db, sip_account->id, "+40215550100", "");
  ASSERT_TRUE(sip_number.ok());
  // Counted after the import, whose own reads would otherwise hide a request made by a refused
  // route change.
  const std::size_t asked = fake.requests().size();
  EXPECT_EQ(route_to(sip_number->id, "sip"),
            (njson{{"code", "invalid_input"}, {"message", "Only Twilio numbers can choose between SIP and the tunnel."}}));
  // A SIP account already exists at this point, but a plain one does not count as the Twilio
  // connection.
  EXPECT_EQ(route_to(n["id"], "sip"),
            (njson{{"code", "invalid_input"}, {"message", "First connect Twilio over SIP (“Connect over SIP, no tunnel”)."}}));
  twilio_sip_row(w, false);
  EXPECT_EQ(route_to(n["id"], "sip")["message"], "The Twilio SIP connection isn't complete: run “Connect over SIP” again.");
  // The connection is still incomplete here, so not_found shows that the id is looked up before
  // the connection is judged.
  EXPECT_EQ(route_to("nope", "sip")["code"], "not_found");
  EXPECT_EQ(fake.requests().size(), asked);
  EXPECT_EQ(w.data_changed().size(), 1u);  // the import's only
}

TEST_F(NumberRoute, OverSipAndBackWithoutAnAddress) {
  const njson n = import(kPn3);  // its kept configuration is the application's own: none kept
  // Added after the import on purpose: with a complete connection in place the import itself would
  // choose the SIP function, and the move would prove nothing.
  const std::string account = twilio_sip_row(w, true);
  njson moved = route_to(n["id"], "sip");
  EXPECT_EQ(moved["route"], "sip");
  EXPECT_EQ(moved["sip_account_id"], account);
  EXPECT_EQ(form_of(requests_to(fake.peer(), number_path(kPn3)).back())[0].second,
            "https://corvane-1234-dev.twil.io/corvane");
  // Back to the stream route with no public address: nothing of its own to
  // restore, so the number's configuration is cleared.
  moved = route_to(n["id"], "stream");
  EXPECT_EQ(moved["route"], "stream");
  EXPECT_EQ(moved["sip_account_id"], nullptr);
  const auto back = form_of(requests_to(fake.peer(), number_path(kPn3)).back());
  EXPECT_EQ(back[0], (std::pair<std::string, std::string>{"VoiceUrl", ""}));
  EXPECT_EQ(w.data_changed().back(), (njson{{"entity", "numbers"}, {"id", n["id"]}}));
}

class NumberRemove : public NumberImport {
 protected:
  // Success is a JSON null; a refusal is an object with code and message.
  njson remove(const njson& id) { return w.run("number_remove", {{"id", id}}); }
  std::size_t stored() { return db::db_numbers_list(*w.state->db).value().size(); }
};

TEST_F(NumberRemove, TwilioGetsTheEarlierConfigurationBack) {
  set_public_url(w, "https://pub.example");
  const njson n = import(kPn1);
  EXPECT_EQ(remove(n["id"]), nullptr);
  // The last request to the number's path is the restoring post, with the same six fields in the
  // same order as the import sent.
  const auto back = form_of(requests_to(fake.peer(), number_path(kPn1)).back());
  EXPECT_EQ(back, (std::vector<std::pair<std::string, std::string>>{{"VoiceUrl", "https://old.example/voice"},
                                                                    {"VoiceMethod", "POST"},
                                                                    {"StatusCallback", ""},
                                                                    {"StatusCallbackMethod", "POST"},
                                                                    {"VoiceApplicationSid", "AP1"},
                                                                    {"TrunkSid", ""}}));
  EXPECT_EQ(stored(), 0u);
  EXPECT_EQ(setting_text(w, db::keys::twilio_prev_voice_key(kPn1)), std::nullopt);
  EXPECT_EQ(w.data_changed().back(), (njson{{"entity", "numbers"}, {"id", n["id"]}}));
}

TEST_F(NumberRemove, ARefusalKeepsTheNumber) {
  // No public address is set, so the import posts nothing and the removal's post is the first to
  // meet the 500.
  const njson n = import(kPn2);
  const std::size_t events = w.data_changed().size();
  EXPECT_EQ(remove(n["id"]),
            (njson{{"code", "provider"},
                   {"message", "The number's webhook couldn't be released in Twilio: The number: Twilio returned an error: "
                               "Internal Server Error (Twilio code 20500) The number wasn't removed."}}));
  EXPECT_EQ(stored(), 1u);
  // The earlier configuration must outlive a refused removal, or a later attempt would have
  // nothing to restore.
  EXPECT_TRUE(setting_text(w, db::keys::twilio_prev_voice_key(kPn2)));
  EXPECT_EQ(w.data_changed().size(), events);
}

TEST_F(NumberRemove, GoneAtTwilioOrNotConnected) {
  // Unknown to Twilio: removed.
  auto unknown = import_number(w, "PN00000000000000000000000000000000", "+40310000000");
  // This SID is not in the fake account, so number_import would refuse it; the row is therefore
  // made by a helper. A number Twilio does not know has nothing to release and must not block
  // removal.
  EXPECT_EQ(remove(unknown.id), nullptr);
  EXPECT_EQ(stored(), 0u);
  // Not connected: removed without asking Twilio.
  const njson n = import(kPn1);
  // The token goes after the import, which needs it.
  ASSERT_TRUE(secret_delete(w.state->vault, twilio::kAuthTokenSecret).ok());
  const std::size_t asked = fake.requests().size();
  EXPECT_EQ(remove(n["id"]), nullptr);
  EXPECT_EQ(fake.requests().size(), asked);
  // The kept configuration is deleted with the row even though it could not be sent back.
  EXPECT_EQ(setting_text(w, db::keys::twilio_prev_voice_key(kPn1)), std::nullopt);
  // A SIP number: only the row.
  auto account = sip::db_sip_account_insert(*w.state->db, "Birou", false, sip::SipConfig{});
  auto sip_number = db::db_sip_number_add(*w.state->db, account->id, "+40215550100", "");
  EXPECT_EQ(remove(sip_number->id), nullptr);
  EXPECT_EQ(stored(), 0u);
  // Unknown id: not found, no event.
  const std::size_t events = w.data_changed().size();
  EXPECT_EQ(remove("nope")["code"], "not_found");
  EXPECT_EQ(w.data_changed().size(), events);
}

}  // namespace
}  // namespace corvane::twilio_test
