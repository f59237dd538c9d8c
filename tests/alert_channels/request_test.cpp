// The alert channels' request helpers: a failed exchange as a short error
// without the request address, the base addresses, the cut of quoted texts.
#include <gtest/gtest.h>

#include "alerts/request.hpp"
#include "alerts/telegram.hpp"
#include "alerts/web2sms_text.hpp"
#include "i18n/language.hpp"
#include "world.hpp"

namespace corvane::alerts_test {
namespace {

using alerts::alerts_api_base_pick;

// Missing or blank addresses give the default. Others lose their trailing slashes, so that a path
// can be appended, and are otherwise left as they are, spaces included.
TEST(AlertBase, StoredAddressesAndTheDefault) {
  const std::string def = "https://api.telegram.org";
  struct Case {
    std::optional<std::string> stored;
    std::string want;
  } cases[] = {
      {std::nullopt, def},
      {"   ", def},
      {"", def},
      {"http://127.0.0.1:9///", "http://127.0.0.1:9"},
      {"///", ""},
      {"http://127.0.0.1:9/ ", "http://127.0.0.1:9/ "},
      {" http://127.0.0.1:9", " http://127.0.0.1:9"},
  };
  for (const auto& c : cases) EXPECT_EQ(alerts_api_base_pick(c.stored, def), c.want) << c.stored.value_or("<none>");
}

TEST(AlertBase, ReadFromTheSettingsWithTheAddressCheck) {
  World w;
  // The lock lasts until the lambda returns, so it is released before base() reads the database. A
  // failed ASSERT leaves only the lambda, not the test.
  auto put = [&](std::string_view value) {
    auto g = w.state->db->lock();
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(db::settings_private_put(g->conn(), db::keys::kAlertsTelegramApiBase, njson(value).dump()).ok());
  };
  // Each call reads the settings anew, so a changed address takes effect without a restart.
  auto base = [&] { return alerts::alerts_api_base(*w.state->db, db::keys::kAlertsTelegramApiBase, "https://d"); };
  EXPECT_EQ(base(), "https://d");
  put("http://127.0.0.1:8080///");
  EXPECT_EQ(base(), "http://127.0.0.1:8080");
  // Plain http to another host is not an allowed override.
  put("http://example.com/");
  // A refused override is not reported as an error: the default takes its place.
  EXPECT_EQ(base(), "https://d");
}

TEST(AlertQuote, TrimmedAndCutByCharacters) {
  EXPECT_EQ(alerts::text_cut("  abc  ", 200), "abc");
  // The limit is inclusive: 200 characters stay whole, and 201 become 200 plus the ellipsis, which
  // is not counted in the limit.
  EXPECT_EQ(alerts::text_cut(std::string(200, 'x'), 200), std::string(200, 'x'));
  EXPECT_EQ(alerts::text_cut(std::string(201, 'x'), 200), std::string(200, 'x') + "…");
  std::string ro;
  // The letter takes two bytes in UTF-8, so 201 of them are 402 bytes. A cut by bytes would keep
  // only 100 letters.
  for (int i = 0; i < 201; ++i) ro += "ș";
  std::string want;
  for (int i = 0; i < 200; ++i) want += "ș";
  EXPECT_EQ(alerts::text_cut(ro, 200), want + "…");
  EXPECT_EQ(alerts::text_cut("", 200), "");
}

TEST(AlertRequestError, TimeOutAndNetworkInEveryLanguage) {
  const HttpError timeout = HttpError::timeout("timed out");
  // The address sits in the error text and in its url field, so a message built from either one
  // would expose the token.
  HttpError refused = HttpError::connect("connection refused by http://127.0.0.1:9/bot1:SECRET/getMe");
  refused.url = "http://127.0.0.1:9/bot1:SECRET/getMe";
  const std::pair<UiLanguage, std::pair<const char*, const char*>> cases[] = {
      {UiLanguage::Ro, {"Telegram nu a răspuns la timp.", "Nu am putut contacta Telegram: "}},
      {UiLanguage::En, {"Telegram didn't respond in time.", "Couldn't reach Telegram: "}},
      {UiLanguage::It, {"Telegram non ha risposto in tempo.", "Impossibile contattare Telegram: "}},
      {UiLanguage::Es, {"Telegram no respondió a tiempo.", "No se ha podido contactar con Telegram: "}},
  };
  for (const auto& [lang, texts] : cases) {
    // The override ends with each pass of the loop, so one language does not carry over into the
    // next.
    LanguageOverride o(static_cast<std::uint8_t>(lang));
    AppError t = alerts::http_error_brief("Telegram", timeout);
    EXPECT_EQ(t.code, "timeout");
    EXPECT_EQ(t.message, texts.first);
    AppError n = alerts::http_error_brief("Telegram", refused);
    EXPECT_EQ(n.code, "network");
    // Only the opening is compared, because the detail after it comes from the underlying error.
    EXPECT_TRUE(n.message.starts_with(texts.second)) << n.message;
    EXPECT_EQ(n.message.find("SECRET"), std::string::npos) << n.message;
  }
}

// A real refused connection through the shared client: the bot token in
// the address never reaches the message.
TEST(AlertRequestError, ARefusedConnectionNamesNoAddress) {
  ui_language_set(UiLanguage::En);
  World w;
  // The token becomes part of the request path, which is why an HTTP error that quotes its URL
  // matters here.
  alerts::TelegramBot bot{"http://127.0.0.1:9", kToken, w.state->providers->http()};
  auto r = w.rt.block_on(alerts::telegram_call(bot, "getMe", njson::object()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "network");
  // The prefix shows that the failure went through the same short form as the constructed errors
  // above.
  EXPECT_TRUE(r.error().message.starts_with("Couldn't reach Telegram: ")) << r.error().message;
  EXPECT_EQ(r.error().message.find("ABC-test_token"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace corvane::alerts_test
