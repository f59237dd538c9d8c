// The Telegram channel: the reply rules of every Bot API call, and the send
// of one alert text to the bound chat against the fake Bot API.
#include <gtest/gtest.h>

#include "alerts/telegram.hpp"
#include "i18n/language.hpp"
#include "runtime/clock.hpp"
#include "world.hpp"

namespace corvane::alerts_test {
namespace {

using alerts::telegram_reply_read;

TEST(TelegramReply, OkTrueWinsAndEveryRefusalHasItsMessage) {
  LanguageOverride en(1);
  // The body decides, not the HTTP status: ok set to true is a success even with status 500.
  auto ok = telegram_reply_read(500, R"({"ok":true,"result":{"id":1}})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), njson({{"id", 1}}));
  auto no_result = telegram_reply_read(200, R"({"ok":true})");
  ASSERT_TRUE(no_result.ok());
  // A success without a result gives null and not an error.
  EXPECT_TRUE(no_result.value().is_null());

  // For refusals the status picks the message: 403 speaks of the chat, 401 and 404 of the token,
  // and the others of the request. The reason quoted is the description when it is a string,
  // otherwise the HTTP status.
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string code;
    std::string message;
  } cases[] = {
      {403, R"({"ok":false,"description":"Forbidden: bot was blocked by the user"})", "provider",
       "Telegram can't write to the chat (Forbidden: bot was blocked by the user). Start the chat with the bot again."},
      {404, R"({"ok":false,"description":"Not Found"})", "unauthorized",
       "Telegram rejected the bot token (Not Found). Check the token you got from @BotFather."},
      {401, R"({"ok":false,"error_code":401})", "unauthorized",
       "Telegram rejected the bot token (HTTP 401). Check the token you got from @BotFather."},
      {502, "<html>Bad gateway</html>", "provider", "Telegram rejected the request: HTTP 502"},
      {200, R"({"ok":false,"description":"Bad Request: chat not found"})", "provider",
       "Telegram rejected the request: Bad Request: chat not found"},
      {200, R"({"ok":"true","description":"  "})", "provider", "Telegram rejected the request: "},
      {403, R"({"ok":false,"description":""})", "provider",
       "Telegram can't write to the chat (). Start the chat with the bot again."},
      {400, R"({"ok":false,"description":7})", "provider", "Telegram rejected the request: HTTP 400"},
  };
  // The text "true" does not count as ok. A blank description is still a string, so it is quoted
  // as empty instead of giving way to HTTP 200, whereas the number 7 is not a string and gives
  // HTTP 400.
  for (const auto& c : cases) {
    auto r = telegram_reply_read(c.status, c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().code, c.code) << c.body;
    EXPECT_EQ(r.error().message, c.message) << c.body;
  }
  // A reason of 300 characters is cut to 200 plus an ellipsis, which keeps a long answer from
  // flooding the report.
  auto long_reason = telegram_reply_read(400, njson{{"ok", false}, {"description", std::string(300, 'd')}}.dump());
  ASSERT_FALSE(long_reason.ok());
  EXPECT_EQ(long_reason.error().message, "Telegram rejected the request: " + std::string(200, 'd') + "…");
}

// Runs one send to its end. The result is empty when there is no chat, and otherwise a report that
// tells success from failure.
std::optional<alerts::ChannelReport> send(AlertWorld& a, std::optional<alerts::TelegramChat> chat,
                                          std::string text = "Corvane: test") {
  return a.run(alerts::telegram_send_message(std::move(chat), std::move(text), a.w.state, a.w.rt));
}

TEST(TelegramSend, NoChatSendsNothingAndReadsNoToken) {
  AlertWorld a;
  a.w.vault_unreadable_once();  // a read of the vault would fail
  EXPECT_FALSE(send(a, std::nullopt).has_value());
  EXPECT_TRUE(a.fake.requests().empty());
  // The failure put in the vault's way is still waiting: nothing read it.
  EXPECT_FALSE(secret_get(a.w.state->vault, "alerts:telegram_token").ok());
}

TEST(TelegramSend, DeliveredToTheChatWithTheBodyAsSent) {
  ui_language_set(UiLanguage::En);
  AlertWorld a;
  // The spaces and the newline have to go before the token is placed in the path, or the address
  // would be malformed.
  a.w.put("alerts:telegram_token", std::string("  ") + kToken + "\n");
  // Telegram gives groups negative ids, so the id has to stay signed all the way to the body.
  auto r = send(a, alerts::TelegramChat{-100123, "Salon"}, "Corvane: „apel” – eșuat…");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->channel, alerts::AlertChannel::telegram);
  EXPECT_EQ(r->text, "Telegram message sent to Salon.");
  auto sent = a.requests_to("/sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  // The trailing slashes of the stored base are gone; the token is trimmed.
  EXPECT_EQ(sent[0]["path"], std::string("/bot") + kToken + "/sendMessage");
  // Quotes, dash and ellipsis arrive as written: the simplification made for SMS does not apply to
  // Telegram.
  EXPECT_EQ(sent[0]["body"],
            R"({"chat_id":-100123,"disable_web_page_preview":true,"text":"Corvane: „apel” – eșuat…"})");
}

TEST(TelegramSend, MissingTokenAndRefusals) {
  ui_language_set(UiLanguage::Ro);
  // Ana's chat is set to refuse messages, which stays hidden until a token exists and the send
  // reaches the fake.
  AlertWorld a(AlertWorldOptions{.telegram = telegram_settings(nullptr, njson::array({kAnaChat}))});
  auto missing = send(a, alerts::TelegramChat{kAnaChat, "Ana Pop"});
  ASSERT_TRUE(missing && !missing->ok);
  EXPECT_EQ(missing->text, "Telegram: Token-ul botului lipsește; conectează din nou Telegram.");
  // A missing token ends the send before any request and is reported as a failure, since here a
  // chat is bound.
  EXPECT_TRUE(a.fake.requests().empty());

  ui_language_set(UiLanguage::En);
  a.w.put("alerts:telegram_token", kToken);
  auto blocked = send(a, alerts::TelegramChat{kAnaChat, "Ana Pop"});
  ASSERT_TRUE(blocked && !blocked->ok);
  EXPECT_EQ(blocked->text,
            "Telegram: Telegram can't write to the chat (Forbidden: bot was blocked by the user). Start the chat "
            "with the bot again.");
  // The token is read again for each send, so replacing it takes effect at once. The chat is still
  // blocked, yet the report is about the token, because the fake turns down an unknown token
  // first.
  a.w.put("alerts:telegram_token", "999:unknown");
  auto unknown = send(a, alerts::TelegramChat{kAnaChat, "Ana Pop"});
  ASSERT_TRUE(unknown && !unknown->ok);
  EXPECT_EQ(unknown->text,
            "Telegram: Telegram rejected the bot token (Unauthorized). Check the token you got from @BotFather.");
}

TEST(TelegramSend, BlankBaseFallsBackToThePublicApi) {
  World w;
  {
    // The guard lives in its own block so that the lock is released before telegram_bot_new reads
    // the same database.
    auto g = w.state->db->lock();
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::kAlertsTelegramApiBase, R"("  ")").ok());
  }
  // The stored address is two spaces, which counts as not set. The token is trimmed here too, from
  // " 1:x " to "1:x".
  auto bot = alerts::telegram_bot_new(*w.state->db, " 1:x ", w.state->providers->http());
  EXPECT_EQ(bot.api_base, "https://api.telegram.org");
  EXPECT_EQ(bot.token, "1:x");
}

// The limit runs on the client's clock: a stalled answer fails at 20 s.
TEST(TelegramSend, TwentySecondLimitOnTheManualClock) {
  ui_language_set(UiLanguage::En);
  // Declared before the world, which holds a pointer to it: locals are destroyed in reverse order,
  // so the clock outlives its user.
  runtime::ManualClock clock;
  // The route stalls for 60 seconds, well beyond the limit, so the client's own timer has to end
  // the call.
  AlertWorld a(AlertWorldOptions{
      .routes = njson::array({provider_commands_test::route("POST", std::string("/bot") + kToken + "/sendMessage",
                                                            {{"stall_ms", 60000}, {"json", {{"ok", true}}}})}),
      .clock = &clock});
  a.w.put("alerts:telegram_token", kToken);
  // Spawned instead of awaited, because the test has to move the clock while the request is still
  // open.
  auto task = a.w.rt.spawn(
      alerts::telegram_send_message(alerts::TelegramChat{kAnaChat, "Ana Pop"}, "x", a.w.state, a.w.rt));
  // Both waits are needed before the clock moves: the request has reached the fake, and the
  // client's timer is pending. Advancing earlier could miss the timer, which would then count from
  // the later time.
  ASSERT_TRUE(a.fake.wait_for([](const njson& l) { return l.contains("method"); }).has_value());
  ASSERT_TRUE(clock.wait_pending(1));
  clock.advance(std::chrono::seconds(19));
  // At 19 seconds the send must still be waiting. One more second reaches exactly 20 and ends it,
  // which pins the limit from both sides.
  EXPECT_FALSE(task.is_finished());
  clock.advance(std::chrono::seconds(1));
  auto r = task.wait();
  ASSERT_TRUE(r && !r->ok);
  EXPECT_EQ(r->text, "Telegram: Telegram didn't respond in time.");
}

}  // namespace
}  // namespace corvane::alerts_test
