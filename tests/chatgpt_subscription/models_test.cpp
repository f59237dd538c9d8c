// The account's model list: which entries are offered and how they read,
// the half-hour cache per client id, and the list's failures.
#include "providers/chatgpt/models.hpp"

#include "chatgpt_subscription/subscription.hpp"

namespace corvane::chatgpt_test {
namespace {

TEST(ChatgptModels, WhatIsListedAndHowItReads) {
  LanguageScope en(UiLanguage::En);
  const auto answer = json::parse(R"({"models":[
    {"slug":"a","display_name":"A","visibility":"list","supported_reasoning_levels":["low",{"effort":"high"},3]},
    {"slug":"b","display_name":7,"visibility":"list","supported_in_api":"false","supported_reasoning_levels":["xhigh"]},
    {"slug":"c","visibility":"list","supported_in_api":true,"supported_reasoning_levels":["turbo"]},
    {"slug":"hidden","visibility":"hide"},
    {"slug":"no-visibility"},
    {"slug":"not-in-api","visibility":"list","supported_in_api":false},
    {"display_name":"no slug","visibility":"list"},
    {"slug":5,"visibility":"list"},
    "not an object"]})").value();
  const auto models = chatgpt::chatgpt_models_from_answer(answer);
  // An entry needs a text slug and the visibility "list", and is left out when supported_in_api is
  // the boolean false. The string "false" of entry b does not count as that, so a, b and c remain.
  ASSERT_EQ(models.size(), 3u);
  // A level may be a plain string or an object with an effort; the number 3 is skipped without
  // losing the others.
  EXPECT_EQ(models[0].reasoning_levels, (std::vector<std::string>{"low", "high"}));
  // A display_name that is not text gives way to the slug.
  EXPECT_EQ(models[1].name, "b");
  const auto entries = chatgpt_model_items(models, ui_language_current());
  // The description names one level, "low" out of low and high. An unknown level such as "turbo"
  // gives a null description, but the model is still offered.
  EXPECT_EQ(json::to_text(entries),
            R"([{"id":"a","name":"A","description":"reasoning: low","source":"api"},)"
            R"({"id":"b","name":"b","description":"reasoning: xhigh","source":"api"},)"
            R"({"id":"c","name":"c","description":null,"source":"api"}])");
  EXPECT_TRUE(chatgpt::chatgpt_models_from_answer(json::parse("{}").value()).empty());
  // A missing list or one of the wrong type reads as no models, not as an error.
  EXPECT_TRUE(chatgpt::chatgpt_models_from_answer(json::parse(R"({"models":{}})").value()).empty());
}

TEST(ChatgptModels, CachedForHalfAnHourPerClient) {
  Subscription s;
  auto first = s.models();
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(s.sent("/models")[0]["headers"]["authorization"], "Bearer at-1");
  s.clock.advance(std::chrono::minutes(29));
  // At 29 minutes the entry is still young, so the count of requests below stays at one.
  EXPECT_EQ(s.models()->size(), 2u);
  EXPECT_EQ(s.sent("/models").size(), 1u);
  s.clock.advance(std::chrono::minutes(2));
  // 29 + 2 = 31 minutes: past the half hour, the list is fetched again.
  EXPECT_TRUE(s.models().ok());
  EXPECT_EQ(s.sent("/models").size(), 2u);
  // A new sign-in with another client: the young entry is not its own.
  s.account.put("chatgpt:registration", R"({"client_id":"app_2","email":"e","plan_usage":true})");
  EXPECT_TRUE(s.models().ok());
  EXPECT_EQ(s.sent("/models").size(), 3u);
  // The state now holds the entry of the new client, fetched although the earlier one was just
  // seconds old or less by the test's clock.
  EXPECT_EQ(s.st->model_cache()->client_id, "app_2");
}

TEST(ChatgptModels, AnEmptyAnswerIsCached) {
  // One scripted answer without a "models" key; after it the fake goes back to its usual list of
  // two.
  Subscription s({{"models_answers", njson::array({{{"json", njson::object()}}})}});
  EXPECT_TRUE(s.models()->empty());
  // An entry with no models differs from no entry: the first spares the next request, the second
  // would cause one.
  ASSERT_TRUE(s.st->model_cache());
  EXPECT_TRUE(s.st->model_cache()->models.empty());
  EXPECT_TRUE(s.models()->empty());
  EXPECT_EQ(s.sent("/models").size(), 1u);
  s.clock.advance(std::chrono::minutes(31));
  // The empty list ages like any other, so after 31 minutes the account's real models appear.
  EXPECT_EQ(s.models()->size(), 2u);
}

TEST(ChatgptModels, NotJsonKeepsTheOldEntry) {
  LanguageScope en(UiLanguage::En);
  Subscription s;
  ASSERT_TRUE(s.models().ok());
  // The entry has to be too old first, or the cache would answer and the HTML would not be
  // requested.
  s.clock.advance(std::chrono::minutes(31));
  testing::FakeProviderOptions o = Subscription::options(njson::object(), njson::object());
  o.routes = njson::array({{{"method", "GET"}, {"path", "/models"}, {"text", "<html>"}}});
  testing::FakeProvider html(o);
  auto cfg = s.config();
  // The config is a copy and only its API address changes; the account state is the same one, so
  // its cache is what the bad answer could damage.
  cfg.api_base = html.base();
  auto got = s.account.rt.block_on(chatgpt::chatgpt_models_fetch(cfg, s.st));
  EXPECT_EQ(got.error().text(), "[provider] ChatGPT sent an invalid model list.");
  // The failed fetch reports its error and leaves the old two models in place.
  EXPECT_EQ(s.st->model_cache()->models.size(), 2u);
}

TEST(ChatgptModels, A401IsRefreshedOnceThenReported) {
  LanguageScope en(UiLanguage::En);
  {
    // The fake refuses this token by name, so the retry passes only with the refreshed one.
    Subscription s({{"refused_tokens", njson::array({"at-1"})}});
    auto got = s.models();
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(s.sent("/models").size(), 2u);
    EXPECT_EQ(s.sent("/models")[1]["headers"]["authorization"], "Bearer at-r1");
    EXPECT_EQ(s.sent("/api/accounts/oauth/token").size(), 1u);
  }
  {
    Subscription t({{"models_answers",
                     {{{"status", 401}, {"json", {{"detail", "Unauthorized"}}}},
                      {{"status", 401}, {"json", {{"detail", "Unauthorized"}}}, {"headers", {{"x-request-id", "req-7"}}}}}}});
    auto got = t.models();
    // The error is built from the second answer: req-7 was sent with that one alone.
    EXPECT_EQ(got.error().text(),
              "[unauthorized] OpenAI didn't accept the ChatGPT session (401). Reconnect with ChatGPT in Cloud providers. "
              "Details: Unauthorized (request req-7)");
    // The second 401 asks for no further token and, as checked next, leaves nothing in the cache.
    EXPECT_EQ(t.sent("/api/accounts/oauth/token").size(), 1u);
    EXPECT_FALSE(t.st->model_cache());
  }
}

TEST(ChatgptModels, WithoutTokensTheNotConnectedError) {
  LanguageScope en(UiLanguage::En);
  Subscription s;
  ASSERT_TRUE(secret_delete(s.account.vault, "provider:chatgpt").ok());
  // The state's copy must go along with the vault's, or the session held in memory could still
  // serve.
  s.st->creds = {};
  EXPECT_EQ(s.models().error().text(),
            "[missing_key] You're not connected to ChatGPT. Connect in Cloud providers → ChatGPT.");
  // The missing session is found before any request is sent.
  EXPECT_TRUE(s.sent("/models").empty());
}

}  // namespace
}  // namespace corvane::chatgpt_test
