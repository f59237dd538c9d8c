// The ChatGPT account's provider test: the session check, the model count
// with the account's e-mail, and the cached list reused for half an hour.
#include "commands/providers/chatgpt_test.hpp"

#include "chatgpt_subscription/subscription.hpp"
#include "providers/hub.hpp"

namespace corvane::chatgpt_test {
namespace {

// Inheriting the constructors lets a test hand settings straight to the fake, as the failing list
// does below.
struct Tested : Subscription {
  using Subscription::Subscription;
  Result<ProviderTestResult> run() {
    // The address given here is replaced by the two overrides below, so both services are reached
    // on the fake. The context is built anew on each run; the hub and the session state are what
    // carry over, and with them the cached list.
    ProviderContext ctx = provider_context_build(*hub, account.vault, "http://127.0.0.1:1");
    ctx.http = account.http;
    ctx.account_session = st;
    ctx.base_overrides = {{"chatgpt", fake.base()}, {"chatgpt_auth", fake.base()}};
    return account.rt.block_on(chatgpt_account_test(hub, ctx));
  }
  std::shared_ptr<ProviderHub> hub = provider_hub_new();
};

TEST(ChatgptProviderTest, CountsTheModelsAndNamesTheAccount) {
  LanguageScope en(UiLanguage::En);
  Tested t;
  auto got = t.run();
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(json::to_text(got.value()),
            R"({"latency_ms":0,"detail":"Connected as ana@example.com · 2 models available","models_count":2})");
  // 29 minutes lie inside the half hour, so the second run still counts two models while the fake
  // has seen one list request.
  t.clock.advance(std::chrono::minutes(29));
  EXPECT_EQ(t.run()->models_count, 2u);
  EXPECT_EQ(t.sent("/models").size(), 1u);
}

TEST(ChatgptProviderTest, AnUnusableSessionSendsNothing) {
  LanguageScope en(UiLanguage::En);
  Tested t;
  // Overwrites the registration stored by the base constructor. The token stays in place, so
  // plan_usage being false is what ends the run with missing_key.
  t.account.put("chatgpt:registration", R"({"client_id":"app_1","email":"e","plan_usage":false})");
  EXPECT_EQ(t.run().error().code, "missing_key");
  EXPECT_TRUE(t.fake.requests().empty());
}

TEST(ChatgptProviderTest, AFailedListLeavesTheCache) {
  LanguageScope en(UiLanguage::En);
  // The list of prepared answers holds one entry, the 500. The second run gets past it to the
  // normal two models, which it could not do if the failure had been cached.
  Tested t({{"models_answers", njson::array({{{"status", 500}, {"json", {{"detail", "boom"}}}}})}});
  EXPECT_FALSE(t.run().ok());
  EXPECT_FALSE(t.st->model_cache());
  EXPECT_EQ(t.run()->models_count, 2u);
}

}  // namespace
}  // namespace corvane::chatgpt_test
