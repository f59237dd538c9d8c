// The language-model factory's built-in entries for the OpenAI-compatible
// providers and ChatGPT: what each needs to be built, what it is built
// with, and that a factory registered on the hub goes first.
#include <gtest/gtest.h>

#include "llm/openai_world.hpp"
#include "providers/chatgpt/not_connected.hpp"

namespace corvane {
namespace {

using namespace openai_test;

// The stage kind follows from the id prefix: "local_openai" is built as a local stage, anything
// else, even the unknown "Groq", as a cloud one. The context is a parameter of its own so that a
// test can pass an altered copy instead of the one in World.
Result<std::shared_ptr<LanguageModel>> build(const World& w, const ProviderContext& ctx, const std::string& id) {
  StageKind kind = id.starts_with("local_") ? StageKind::local : StageKind::cloud;
  return llm_provider_build(w.hub, ctx, StageConfig{kind, id, "", std::nullopt});
}

TEST(LlmFactory, OpenAiCompatibleEntries) {
  World w;
  ProviderContext ctx = w.ctx;
  // World points groq, deepseek and openai at the fake. Clearing that in the copy lets the
  // built-in addresses show in the target.
  ctx.base_overrides.clear();
  ctx.local_llm_address = "http://127.0.0.1:11434/v1";
  // Only groq has a key in the vault. That makes deepseek the missing_key row, while local_openai
  // has to build without one.
  w.key("groq", "gsk");
  struct Case {
    std::string id;
    std::string code;  // empty: built
    std::string base;
    std::optional<std::string> key;
    std::string label;
  };
  // The last row differs from the first only in its capital letter: ids are matched exactly, so
  // "Groq" is not_found.
  const Case cases[] = {
      {"groq", "", "https://api.groq.com/openai/v1", "gsk", "Groq"},
      {"deepseek", "missing_key", "", std::nullopt, ""},
      {"local_openai", "", "http://127.0.0.1:11434/v1", std::nullopt, "Local LLM"},
      {"deepgram", "invalid_input", "", std::nullopt, ""},  // no language model: refused before any key
      {"Groq", "not_found", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto built = build(w, ctx, c.id);
    // For a refused row only the error code is compared; its base, key and label are placeholders.
    if (!c.code.empty()) {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error().code, c.code);
      continue;
    }
    ASSERT_TRUE(built.ok()) << built.error().text();
    EXPECT_EQ((*built)->provider_name(), c.id);
    // The pointer form of the cast gives null for another client type, so the assertion below
    // stops the test before anything is read through it.
    const auto* client = dynamic_cast<const OpenAiCompatibleClient*>(built->get());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->target().base_url, c.base);
    EXPECT_EQ(client->target().key, c.key);
    EXPECT_EQ(client->target().label, c.label);
    // Building with an empty model name doesn't pick a model yet; the choice is left to the first
    // request that needs it.
    EXPECT_EQ(client->cached_model(), std::nullopt);
  }
  EXPECT_TRUE(w.fake.requests().empty()) << "building sends nothing";
}

TEST(LlmFactory, LocalServerNameAndAddress) {
  World w;
  ProviderContext ctx = w.ctx;
  ctx.base_overrides.clear();
  const std::pair<UiLanguage, std::string> names[] = {
      {UiLanguage::Ro, "LLM local"}, {UiLanguage::En, "Local LLM"}, {UiLanguage::It, "LLM locale"},
      {UiLanguage::Es, "LLM local"}};
  ctx.local_llm_address = "http://localhost:1234/v1";
  for (const auto& [lang, name] : names) {
    // The language is set before the build, so that each client is created under the language
    // whose label it must carry.
    ui_language_set(lang);
    auto built = build(w, ctx, "local_openai");
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(dynamic_cast<const OpenAiCompatibleClient&>(**built).target().label, name);
  }
  ui_language_set(UiLanguage::En);
  // A space and a tab count as no address: the build itself fails, before there is a client to
  // ask.
  ctx.local_llm_address = " \t";
  auto blank = build(w, ctx, "local_openai");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().code, "invalid_input");
  // The override for the id wins over the setting.
  ctx.base_overrides["local_openai"] = w.fake.base();
  // The setting is still blank here, so this build succeeds only if the override is looked up
  // before the setting is checked.
  auto overridden = build(w, ctx, "local_openai");
  ASSERT_TRUE(overridden.ok());
  EXPECT_EQ(dynamic_cast<const OpenAiCompatibleClient&>(**overridden).target().base_url, w.fake.base());
}

TEST(LlmFactory, ChatgptWithoutAnAccount) {
  World w;
  const std::pair<UiLanguage, std::string> texts[] = {
      {UiLanguage::Ro, "Nu ești conectat cu ChatGPT. Conectează-te în Furnizori cloud → ChatGPT."},
      {UiLanguage::En, "You're not connected to ChatGPT. Connect in Cloud providers → ChatGPT."},
      {UiLanguage::It, "Non sei collegato a ChatGPT. Collegati in Fornitori cloud → ChatGPT."},
      {UiLanguage::Es, "No estás conectado con ChatGPT. Conéctate en Proveedores en la nube → ChatGPT."}};
  for (const auto& [lang, text] : texts) {
    ui_language_set(lang);
    // The whole error is compared, code and text, first from the helper and then from the factory,
    // so both must follow the current language.
    EXPECT_EQ(chatgpt_not_connected_error(), app_error_new(codes::missing_key, text));
    auto built = build(w, w.ctx, "chatgpt");
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), app_error_new(codes::missing_key, text));
  }
}

TEST(LlmFactory, RegisteredFactoryGoesFirst) {
  World w;
  int calls = 0;
  // The built-in entry could build local_openai from this context, so a failure saying
  // "registered" can come only from this factory. It captures the counter by reference and may run
  // only while the test body does.
  provider_hub_register_llm(w.hub, "local_openai",
                            [&](const ProviderContext&, const StageConfig&) -> Result<std::shared_ptr<LanguageModel>> {
                              ++calls;
                              return app_error_new(codes::provider, "registered");
                            });
  auto built = build(w, w.ctx, "local_openai");
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, "registered");
  // One call: the error of a registered factory is final, with no second try and no fall back to
  // the built-in entry.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace corvane
