// The Telegram token check and chat binding behind alerts_telegram_connect,
// against the fake Bot API.
#include <gtest/gtest.h>

#include "alerts/telegram_connect.hpp"
#include "i18n/language.hpp"
#include "world.hpp"

namespace corvane::alerts_test {
namespace {

// The token is taken as JSON and not as a string so that a test can also pass null, which the
// command treats differently from a malformed token.
njson connect(AlertWorld& a, njson token) {
  return a.w.run("alerts_telegram_connect", njson{{"token", std::move(token)}});
}

// Two kinds of refusal are told apart, a malformed token and no token at all, and neither one
// costs a request.
TEST(TelegramConnect, TheTokenFormIsCheckedBeforeAnyRequest) {
  ui_language_set(UiLanguage::En);
  AlertWorld a;
  const njson form = {{"code", "invalid_input"},
                      {"message", "The token doesn't look like one from @BotFather (e.g. 123456:ABC…)."}};
  // A space inside the token is refused, while spaces around it are trimmed, as the next test
  // shows.
  EXPECT_EQ(connect(a, "12 34:AB"), form);
  EXPECT_EQ(connect(a, "1234AB"), form);
  // U+00A0 is a no-break space, so the whitespace check reaches beyond ASCII. The escape takes
  // exactly four hex digits, which leaves 34 as ordinary text.
  EXPECT_EQ(connect(a, "12\u00a034:AB"), form);
  EXPECT_TRUE(a.fake.requests().empty());
  const njson paste = {{"code", "invalid_input"}, {"message", "Paste the bot token you got from @BotFather."}};
  // Null, blanks and a missing field all count as no token given. With none stored either, the
  // user is asked to paste one.
  EXPECT_EQ(connect(a, nullptr), paste);
  EXPECT_EQ(connect(a, "   "), paste);
  EXPECT_EQ(a.w.run("alerts_telegram_connect", njson::object()), paste);
  EXPECT_TRUE(a.fake.requests().empty());
}

TEST(TelegramConnect, TwoChatsWaitingBindTheLaterOneAndGreetIt) {
  ui_language_set(UiLanguage::En);
  AlertWorld a;
  njson status = connect(a, std::string("  ") + kToken + " ");
  EXPECT_EQ(status["telegram"], njson::parse(R"({"has_token":true,"bot":"@corvane_test_bot","chat_name":"Ana Pop"})"));
  // The order matters: getMe proves the token and gives the bot name, the first getUpdates reads
  // the waiting messages, the second confirms them, and the greeting goes out last.
  EXPECT_EQ(a.bot_calls(), (std::vector<std::string>{"getMe", "getUpdates", "getUpdates", "sendMessage"}));
  auto reqs = a.requests_to("");
  EXPECT_EQ(reqs[0]["body"], "{}");
  EXPECT_EQ(reqs[1]["body"], R"({"allowed_updates":["message"],"timeout":0})");
  // In the Bot API an offset confirms the updates with lower ids, so 502 marks everything up to
  // 501 as read and a later look will not return it.
  EXPECT_EQ(reqs[2]["body"], R"({"offset":502,"timeout":0})");
  // Bodies are compared as text, which pins the alphabetical key order along with the values.
  EXPECT_EQ(reqs[3]["body"],
            R"({"chat_id":2222,"disable_web_page_preview":true,"text":"Corvane is connected. You'll get call alerts here."})");
  EXPECT_EQ(a.w.secret("alerts:telegram_token"), std::optional<std::string>(kToken));
  EXPECT_EQ(a.setting(db::keys::kAlertsTelegramBot), njson("@corvane_test_bot"));
  EXPECT_EQ(a.setting(db::keys::kAlertsTelegramChat), njson::parse(R"({"id":2222,"name":"Ana Pop"})"));

  // Bound: a call without a token changes nothing and asks Telegram nothing.
  const std::size_t before = a.fake.requests().size();
  // Null was refused in the test above because nothing was stored. Here token and chat both exist,
  // so the same call just returns the current status.
  EXPECT_EQ(connect(a, nullptr), status);
  EXPECT_EQ(a.fake.requests().size(), before);
}

TEST(TelegramConnect, NoMessageYetLeavesTheBotKnown) {
  ui_language_set(UiLanguage::Ro);
  // The empty array means that no chat has written to the bot.
  AlertWorld a(AlertWorldOptions{.telegram = telegram_settings(njson::array())});
  njson status = connect(a, kToken);
  EXPECT_EQ(status["telegram"], njson::parse(R"({"has_token":true,"bot":"@corvane_test_bot","chat_name":null})"));
  // With no updates there is nothing to confirm and nobody to greet, so the calls stop after the
  // first getUpdates. The bot is still saved, which lets a later call without a token look again.
  EXPECT_EQ(a.bot_calls(), (std::vector<std::string>{"getMe", "getUpdates"}));
}

TEST(TelegramConnect, ARejectedTokenKeepsTheEarlierBot) {
  ui_language_set(UiLanguage::En);
  AlertWorld a;
  a.bind_chat(1111, "Ion");
  a.put_setting(db::keys::kAlertsTelegramBot, "@old_bot");
  // This token has a colon and no whitespace, so it passes the form check and the refusal comes
  // from the fake API. Token, bot name and chat are replaced only once Telegram accepts the new
  // token, so the working connection survives.
  EXPECT_EQ(connect(a, "999:unknown"),
            njson::parse(R"({"code":"unauthorized","message":"Telegram rejected the bot token (Unauthorized). Check the token you got from @BotFather."})"));
  EXPECT_EQ(a.w.secret("alerts:telegram_token"), std::optional<std::string>(kToken));
  EXPECT_EQ(a.setting(db::keys::kAlertsTelegramBot), njson("@old_bot"));
  EXPECT_EQ(a.setting(db::keys::kAlertsTelegramChat), njson::parse(R"({"id":1111,"name":"Ion"})"));
}

TEST(TelegramConnect, ANewTokenDropsTheOldChatAndABotWithoutNameIsAtBot) {
  ui_language_set(UiLanguage::En);
  njson settings = telegram_settings(njson::array());
  settings["bots"]["77:nameless"] = njson::object();
  AlertWorld a(AlertWorldOptions{.telegram = settings});
  a.bind_chat(1111, "Ion");
  njson status = connect(a, "77:nameless");
  EXPECT_EQ(status["telegram"], njson::parse(R"({"has_token":true,"bot":"@bot","chat_name":null})"));
  // The chat was bound through the previous bot, so it is dropped even though no new one is
  // waiting to take its place.
  EXPECT_FALSE(a.setting(db::keys::kAlertsTelegramChat).has_value());
}

TEST(TelegramConnect, AnUnusableChatIdStillMovesTheOffset) {
  ui_language_set(UiLanguage::En);
  // Only the first update is usable: the others have a fractional id, a text id, or an edited
  // message in place of a message. Ion is therefore bound although later updates exist.
  AlertWorld a(AlertWorldOptions{.telegram = telegram_settings(njson::array(
                                     {update(700, {{"id", 5}, {"first_name", "Ion"}}),
                                      update(701, {{"id", 1.5}, {"first_name", "Fract"}}),
                                      update(702, {{"id", "9"}, {"first_name", "Text"}}),
                                      njson{{"update_id", 703}, {"edited_message", {{"chat", {{"id", 8}}}}}}}))});
  njson status = connect(a, kToken);
  EXPECT_EQ(status["telegram"]["chat_name"], "Ion");
  auto reqs = a.requests_to("/getUpdates");
  ASSERT_EQ(reqs.size(), 2u);
  // The highest update id is 703, so the offset is 704. Counting only the usable update would give
  // 701 and leave the other three to come back on the next look.
  EXPECT_EQ(reqs[1]["json"]["offset"], 704);
}

TEST(TelegramConnect, AFailedGreetingBindsNothingAndConsumesTheMessages) {
  ui_language_set(UiLanguage::En);
  // The second argument lists chats that refuse the bot's messages.
  AlertWorld a(AlertWorldOptions{.telegram = telegram_settings(nullptr, njson::array({kAnaChat}))});
  EXPECT_EQ(connect(a, kToken),
            njson::parse(R"({"code":"provider","message":"Telegram can't write to the chat (Forbidden: bot was blocked by the user). Start the chat with the bot again."})"));
  // The greeting is sent before the chat is saved, so a refusal leaves no chat. The bot name was
  // saved earlier and stays.
  EXPECT_FALSE(a.setting(db::keys::kAlertsTelegramChat).has_value());
  EXPECT_EQ(a.setting(db::keys::kAlertsTelegramBot), njson("@corvane_test_bot"));
  // The next look finds nothing left.
  njson again = connect(a, nullptr);
  // The messages were confirmed before the greeting failed, so the retry, which uses the stored
  // token, gets no updates. The person has to write to the bot again before a chat can be bound.
  EXPECT_EQ(again["telegram"]["chat_name"], nullptr);
  EXPECT_EQ(a.bot_calls().back(), "getUpdates");
}

TEST(TelegramChatName, TitleNamesUsernameOrTheFallback) {
  // The order of choice is title, then first and last name, then @username, then a fallback in the
  // interface language. A title keeps its spaces, a first name that is not a string (7) is
  // ignored, and a blank one counts as missing.
  const std::pair<njson, std::string> cases[] = {
      {{{"title", " Salon "}, {"first_name", "Ana"}}, " Salon "},
      {{{"first_name", "Ana"}}, "Ana"},
      {{{"first_name", "Ana"}, {"last_name", "Pop"}}, "Ana Pop"},
      {{{"last_name", "Pop"}, {"first_name", 7}}, "Pop"},
      {{{"first_name", " "}, {"username", "ana_p"}}, "@ana_p"},
      {{{"id", 1}}, "your chat"},
  };
  LanguageOverride en(1);
  for (const auto& [chat, want] : cases) EXPECT_EQ(alerts::telegram_chat_name(chat), want) << chat.dump();
  // The English override is still alive in this scope, so this also relies on the newer override
  // winning.
  LanguageOverride ro(0);
  EXPECT_EQ(alerts::telegram_chat_name(njson::object()), "conversația ta");
}

// The form asks only for a colon and no whitespace, so even ":" passes. Whether the token is real
// is left to Telegram.
TEST(TelegramToken, Form) {
  EXPECT_TRUE(alerts::telegram_token_form_ok("123456:ABC-def"));
  EXPECT_TRUE(alerts::telegram_token_form_ok(":"));
  EXPECT_FALSE(alerts::telegram_token_form_ok("123456ABC"));
  EXPECT_FALSE(alerts::telegram_token_form_ok("1234 56:ABC"));
  EXPECT_FALSE(alerts::telegram_token_form_ok("123456:AB\tC"));
}

}  // namespace
}  // namespace corvane::alerts_test
