// The alert commands: the status, the Web2SMS account, disconnecting, and
// the test alert on the channels that have a target.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "world.hpp"

namespace corvane::alerts_test {
namespace {

// The baseline for a world with nothing connected. Unset values are present as null instead of
// being left out, so a status that dropped a key would fail the comparison just as one that kept a
// stale value would.
const njson kEmptyStatus = njson::parse(
    R"({"telegram":{"has_token":false,"bot":null,"chat_name":null},"web2sms":{"configured":false,"api_key":null,"sender":null}})");

// Nests the three fields under "input", the shape the command is called with. Values go in
// untouched, so blanks and surrounding spaces reach the command and its own trimming is what gets
// tested.
njson web2sms_input(std::string key, std::string secret, std::string sender) {
  return njson{{"input", {{"api_key", std::move(key)}, {"secret_key", std::move(secret)}, {"sender", std::move(sender)}}}};
}

// Removal and disconnect answer with the fresh status, and having nothing to remove is not an
// error, so repeating either command is harmless.
TEST(AlertCommands, RemovingWhatIsNotThereGivesTheEmptyStatus) {
  AlertWorld a;
  EXPECT_EQ(a.w.run("alerts_status"), kEmptyStatus);
  EXPECT_EQ(a.w.run("alerts_web2sms_remove"), kEmptyStatus);
  EXPECT_EQ(a.w.run("alerts_telegram_disconnect"), kEmptyStatus);
}

// The steps share one world and build on each other: a refused save, a half-finished save, a full
// save, then changes to it. Reordering them changes what is stored when each expectation runs.
TEST(AlertCommands, Web2SmsSetTrimsMasksAndKeepsStoredKeys) {
  ui_language_set(UiLanguage::En);
  AlertWorld a;
  // With three blank fields the answer names the sender, so the sender is checked before the keys.
  EXPECT_EQ(a.w.run("alerts_web2sms_set", web2sms_input(" ", " ", " ")),
            njson::parse(R"({"code":"invalid_input","message":"Fill in the sender (the name approved in your Web2SMS account)."})"));
  EXPECT_EQ(a.w.run("alerts_status"), kEmptyStatus);

  // A new key but no secret at all: the key stays stored, the sender is not written.
  EXPECT_EQ(a.w.run("alerts_web2sms_set", web2sms_input("KEY0123456789", "", "Corvane")),
            njson::parse(R"({"code":"invalid_input","message":"Fill in the Web2SMS secret key."})"));
  // The command failed, yet the key is in the vault: it is written before the secret is checked.
  // The sender comes later in that order and stays unset.
  EXPECT_EQ(a.w.secret("alerts:web2sms_api_key"), std::optional<std::string>("KEY0123456789"));
  EXPECT_FALSE(a.setting(db::keys::kAlertsWeb2smsSender).has_value());
  // The mask keeps the first four and last four characters: KEY0123456789 shows as KEY0…6789. With
  // no secret stored, configured stays false.
  EXPECT_EQ(a.w.run("alerts_status")["web2sms"],
            njson::parse(R"({"configured":false,"api_key":"KEY0…6789","sender":null})"));

  // Spaces around each of the three values are dropped before storing, so " secret " is kept as
  // "secret".
  njson set = a.w.run("alerts_web2sms_set", web2sms_input(" KEY0123456789 ", " secret ", "  Corvane  "));
  EXPECT_EQ(set["web2sms"], njson::parse(R"({"configured":true,"api_key":"KEY0…6789","sender":"Corvane"})"));
  EXPECT_EQ(a.w.secret("alerts:web2sms_secret"), std::optional<std::string>("secret"));
  EXPECT_EQ(a.setting(db::keys::kAlertsWeb2smsSender), njson("Corvane"));

  // Blank keys, or the masked key the status showed, keep what is stored.
  njson renamed = a.w.run("alerts_web2sms_set", web2sms_input("", "", "Salon"));
  EXPECT_EQ(renamed["web2sms"], njson::parse(R"({"configured":true,"api_key":"KEY0…6789","sender":"Salon"})"));
  // A form that sends back the mask it was shown must not overwrite the real key, or the 13
  // characters of KEY0123456789 would be replaced by the text KEY0…6789.
  a.w.run("alerts_web2sms_set", web2sms_input("KEY0…6789", "", "Salon"));
  EXPECT_EQ(a.w.secret("alerts:web2sms_api_key"), std::optional<std::string>("KEY0123456789"));
  EXPECT_EQ(a.w.secret("alerts:web2sms_secret"), std::optional<std::string>("secret"));

  EXPECT_EQ(a.w.run("alerts_web2sms_remove"), kEmptyStatus);
  // The status never carries the secret itself, so its removal is checked in the vault directly.
  EXPECT_FALSE(a.w.secret("alerts:web2sms_secret").has_value());
}

TEST(AlertCommands, TheStatusCountsABlankSenderAsNone) {
  AlertWorld a;
  // Key and secret are stored but the sender is three spaces. The status reports it as null and
  // configured as false.
  a.store_web2sms("   ");
  EXPECT_EQ(a.w.run("alerts_status")["web2sms"],
            njson::parse(R"({"configured":false,"api_key":"KEY0…6789","sender":null})"));
  a.put_setting(db::keys::kAlertsWeb2smsSender, "Corvane");
  // The reverse case: the sender is now usable and the secret is gone. Either gap alone is enough
  // to make configured false, while the fields that do exist are still shown.
  ASSERT_TRUE(secret_delete(a.w.state->vault, "alerts:web2sms_secret").ok());
  EXPECT_EQ(a.w.run("alerts_status")["web2sms"],
            njson::parse(R"({"configured":false,"api_key":"KEY0…6789","sender":"Corvane"})"));
}

TEST(AlertCommands, DisconnectRemovesTokenBotAndChat) {
  AlertWorld a;
  a.bind_chat();
  // The bot name is a setting of its own, apart from the token in the vault and the bound chat, so
  // disconnecting has three things to clear.
  a.put_setting(db::keys::kAlertsTelegramBot, "@corvane_test_bot");
  EXPECT_EQ(a.w.run("alerts_status")["telegram"],
            njson::parse(R"({"has_token":true,"bot":"@corvane_test_bot","chat_name":"Ana Pop"})"));
  EXPECT_EQ(a.w.run("alerts_telegram_disconnect"), kEmptyStatus);
  EXPECT_FALSE(a.w.secret("alerts:telegram_token").has_value());
  // Disconnecting is purely local: Telegram is not told about it.
  EXPECT_TRUE(a.fake.requests().empty());
}

TEST(AlertCommands, TheTestGoesToTheChannelsThatHaveATarget) {
  ui_language_set(UiLanguage::En);
  AlertWorld a;
  // With neither phone nor chat the command gives one error object instead of an empty list of
  // reports.
  EXPECT_EQ(a.w.run("alerts_test"),
            njson::parse(R"({"code":"invalid_input","message":"Fill in your phone number or connect Telegram, then try again."})"));
  EXPECT_TRUE(a.fake.requests().empty());

  a.bind_chat();
  // The answer has one report per channel with a target. No phone is set yet, so SMS is absent
  // instead of being listed as failed.
  EXPECT_EQ(a.w.run("alerts_test"),
            njson::parse(R"([{"channel":"telegram","ok":true,"message":"Telegram message sent to Ana Pop."}])"));
  EXPECT_EQ(a.requests_to("/sendMessage")[0]["json"]["text"],
            "Corvane: test alert. This is how you'll find out if calls are failing.");

  a.set_phone("+40722000111");
  // No SMS service yet: the SMS side fails, the command still answers.
  njson both = a.w.run("alerts_test");
  // The size is asserted first because the lines below index both reports.
  ASSERT_EQ(both.size(), 2u);
  // SMS comes before Telegram in the answer, and its failure does not keep the Telegram message
  // from going out.
  EXPECT_EQ(both[0]["channel"], "sms");
  EXPECT_EQ(both[0]["ok"], false);
  EXPECT_EQ(both[1]["channel"], "telegram");
  EXPECT_EQ(both[1]["ok"], true);

  // Dropping the chat leaves the phone as the one target, so the next answer holds SMS alone.
  ASSERT_TRUE(a.w.run("alerts_telegram_disconnect").is_object());
  a.store_web2sms();
  EXPECT_EQ(a.w.run("alerts_test"),
            njson::parse(R"([{"channel":"sms","ok":true,"message":"SMS sent via Web2SMS to +40 722 *** 111."}])"));
}

}  // namespace
}  // namespace corvane::alerts_test
