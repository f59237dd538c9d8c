// A Twilio number's voice configuration: what is read from the number, the
// six form fields written in order (empty ones too), and the configuration
// kept from before the application took the number.
#include <gtest/gtest.h>

#include "db/access.hpp"
#include "telephony/rest/numbers.hpp"
#include "twilio_rest/twilio_world.hpp"

namespace corvane::twilio_test {
namespace {

using namespace corvane::twilio;

// Built as an array of pairs and not as an object, so that comparing it with the recorded form
// also checks the order of the fields.
njson form_of(const VoiceConfig& c) {
  return njson::array({njson::array({"VoiceUrl", c.voice_url}), njson::array({"VoiceMethod", c.voice_method}),
                       njson::array({"StatusCallback", c.status_callback}),
                       njson::array({"StatusCallbackMethod", c.status_callback_method}),
                       njson::array({"VoiceApplicationSid", c.voice_application_sid}),
                       njson::array({"TrunkSid", c.trunk_sid})});
}

TEST(VoiceConfigBuild, FromNumberClearedAndWebhook) {
  RawNumber n;
  n.sid = kPn1;
  n.phone_number = "+40311111111";
  n.voice_url = "https://old.example/voice";
  // An empty method counts as not given and becomes POST, just like the status callback method,
  // which is left unset here. The missing callback and application SID become empty strings.
  n.voice_method = "";
  n.trunk_sid = "TK1";
  EXPECT_EQ(voice_config_from_number(n), (VoiceConfig{"https://old.example/voice", "POST", "", "POST", "", "TK1"}));
  // Methods that the number does carry are kept; POST is only the fallback.
  n.voice_method = "GET";
  n.status_callback_method = "GET";
  EXPECT_EQ(voice_config_from_number(n).voice_method, "GET");
  EXPECT_EQ(voice_config_from_number(n).status_callback_method, "GET");
  EXPECT_EQ(voice_config_cleared(), (VoiceConfig{"", "POST", "", "POST", "", ""}));
  // The base address comes without a trailing slash, and the two paths are appended to it. Both
  // SIDs are empty, so the webhook form also unbinds the number from an application or trunk.
  EXPECT_EQ(twilio_voice_webhook("https://pub.example"),
            (VoiceConfig{"https://pub.example/twilio/voice", "POST", "https://pub.example/twilio/status", "POST", "", ""}));
  EXPECT_FALSE(voice_config_worth_keeping(voice_config_cleared()));
}

TEST(TwilioNumbers, GetAndWriteTheSixFields) {
  TwilioFake fake(account_file(njson::array(
      {{{"sid", kPn1}, {"phone_number", "+40311111111"}, {"voice_application_sid", "AP1"}, {"voice_url", "https://old"}}})));
  World w;
  TwilioClient c = twilio_client_new(w.state->providers->http(), fake.base(), kSid, kToken);
  auto got = run(w, twilio_number_get(c, kPn1));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->voice_application_sid, "AP1");
  EXPECT_FALSE(got->trunk_sid);  // null in the answer

  // The clearing write starts from a number that has both an application and a URL, so the empty
  // strings read back below show a real change.
  auto set = run(w, twilio_number_set_webhooks(c, kPn1, voice_config_cleared()));
  ASSERT_TRUE(set.ok()) << set.error().message;
  EXPECT_EQ(set->voice_url, "");
  EXPECT_EQ(set->voice_application_sid, "");
  auto reqs = fake.requests();
  // One read and one write: the returned number comes from the answer to the POST, not from a
  // further GET.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1]["method"], "POST");
  EXPECT_EQ(reqs[1]["raw_path"], fake.account_path(std::string("/IncomingPhoneNumbers/") + kPn1 + ".json"));
  EXPECT_EQ(reqs[1]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[1]["form"], form_of(voice_config_cleared()));
  // Empty values are still sent as "VoiceUrl=" and so on. Twilio leaves a parameter that is
  // omitted unchanged, so dropping the empty ones would keep the old binding.
  EXPECT_EQ(reqs[1]["body"], "VoiceUrl=&VoiceMethod=POST&StatusCallback=&StatusCallbackMethod=POST&VoiceApplicationSid=&TrunkSid=");
}

TEST(TwilioNumbers, UnknownNumberAndUnreadableAnswer) {
  ui_language_set(UiLanguage::Ro);
  const std::string path = std::string("/2010-04-01/Accounts/") + kSid + "/IncomingPhoneNumbers/" + kPn2 + ".json";
  // The account holds no numbers, so reading kPn1 gives not_found. The POST route for kPn2 answers
  // with valid JSON that lacks phone_number, which reaches the parsing error instead.
  TwilioFake fake(account_file(), njson::array({provider_commands_test::route("POST", path, {{"json", {{"sid", kPn2}}}})}));
  World w;
  TwilioClient c = twilio_client_new(w.state->providers->http(), fake.base(), kSid, kToken);
  auto got = run(w, twilio_number_get(c, kPn1));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, "not_found");
  EXPECT_TRUE(got.error().message.starts_with("Numărul: nu există în contul Twilio (")) << got.error().message;
  auto set = run(w, twilio_number_set_webhooks(c, kPn2, voice_config_cleared()));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().code, "provider");
  // The lead text is translated while the parser's detail stays in English. Column 44 is the end
  // of the body: 8 characters up to the SID, 34 for the SID and 2 to close.
  EXPECT_EQ(set.error().message, "Răspuns Twilio neașteptat: missing field `phone_number` at line 1 column 44");
  // Saving the earlier configuration of an unknown number does nothing.
  run(w, twilio_number_save_prev_voice(c, w.rt, w.state->db, kPn1));
  EXPECT_FALSE(setting_text(w, db::keys::twilio_prev_voice_key(kPn1)));
}

TEST(TwilioNumbers, PreviousConfigurationKeptOnceThenFollowsTheSids) {
  TwilioFake fake(account_file(njson::array(
      {{{"sid", kPn1}, {"phone_number", "+40311111111"}, {"voice_application_sid", "AP1"},
        {"voice_url", "https://old.example/voice"}, {"voice_method", "GET"}},
       {{"sid", kPn2}, {"phone_number", "+40322222222"}, {"voice_url", "https://elsewhere.example"}}})));
  World w;
  TwilioClient c = twilio_client_new(w.state->providers->http(), fake.base(), kSid, kToken);
  // This number has a voice URL but neither an application nor a trunk, so a URL alone is not
  // enough for a configuration to be kept.
  run(w, twilio_number_save_prev_voice(c, w.rt, w.state->db, kPn2));
  EXPECT_FALSE(setting_text(w, db::keys::twilio_prev_voice_key(kPn2)));  // bound to nothing

  const std::string key = db::keys::twilio_prev_voice_key(kPn1);
  run(w, twilio_number_save_prev_voice(c, w.rt, w.state->db, kPn1));
  // The stored text is complete: fields the number lacked are written with their defaults, such as
  // POST for the status callback method.
  EXPECT_EQ(setting_text(w, key),
            R"({"voice_url":"https://old.example/voice","voice_method":"GET","status_callback":"",)"
            R"("status_callback_method":"POST","voice_application_sid":"AP1","trunk_sid":""})");
  // The application's URLs are written, then the number is bound to a trunk.
  VoiceConfig app = twilio_voice_webhook("https://pub.example");
  // After this write the number carries the application's own URLs, no application SID and trunk
  // TK9.
  app.trunk_sid = "TK9";
  ASSERT_TRUE(run(w, twilio_number_set_webhooks(c, kPn1, app)).ok());
  run(w, twilio_number_save_prev_voice(c, w.rt, w.state->db, kPn1));
  EXPECT_EQ(setting_text(w, key),
            R"({"voice_url":"https://old.example/voice","voice_method":"GET","status_callback":"",)"
            R"("status_callback_method":"POST","voice_application_sid":"","trunk_sid":"TK9"})");
}

TEST(TwilioNumbers, StoredConfigurationThatDoesNotReadIsReplaced) {
  World w;
  const std::string key = db::keys::twilio_prev_voice_key(kPn1);
  // The value is valid JSON but cannot be read as a VoiceConfig, so there is no earlier URL to
  // preserve.
  put_setting(w, key, njson{{"voice_url", "x"}});  // lacks the methods
  VoiceConfig now{"https://a", "POST", "", "POST", "AP2", ""};
  ASSERT_TRUE(db::db_setting_update_map(*w.state->db, key, now).ok());
  EXPECT_EQ(setting_text(w, key), json::to_text(now));
}

}  // namespace
}  // namespace corvane::twilio_test
