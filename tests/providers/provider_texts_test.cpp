// Localised provider names and descriptions.
#include <gtest/gtest.h>

#include "providers/texts.hpp"

namespace corvane {
namespace {

TEST(ProviderTexts, LabelsFollowTheInterfaceLanguageForThreeIds) {
  struct Case {
    // A plain number rather than a UiLanguage value, so that the table can hold 9, which no
    // language has.
    std::uint8_t lang;
    std::string id;
    std::string label;
  };
  const Case cases[] = {
      {2, "local_whisper", "Whisper locale"},
      {2, "openai", "OpenAI"},
      {1, "local_openai", "Local LLM"},
      {3, "chatgpt", "ChatGPT (suscripción)"},
      {0, "chatgpt", "ChatGPT (abonament)"},
      {9, "local_whisper", "Whisper local"},  // out of range reads as Romanian
      {1, "Local_Whisper", "own name"},
  };
  for (const auto& c : cases) {
    ui_language_set(c.lang);
    const ProviderDescriptor* d = provider_lookup(c.id);
    // The second argument is the name to fall back on. "Local_Whisper" fails the exact lookup, so
    // d is null and the label is "own name", unchanged.
    EXPECT_EQ(provider_label(c.id, d ? d->name : "own name"), c.label) << c.id << " " << int(c.lang);
  }
  // The checks above do not leave the test early, so the language is put back even after a
  // failure.
  ui_language_set(UiLanguage::Ro);
}

TEST(ProviderTexts, DescriptionsExistForExactIdsOnly) {
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(provider_description("groq"), "Fast Llama in the cloud, Whisper");
  EXPECT_EQ(provider_description("anthropic"), "Claude");
  // An id in the wrong case has no description at all, instead of an empty one.
  EXPECT_EQ(provider_description("OpenAI"), std::nullopt);
  ui_language_set(UiLanguage::Es);
  EXPECT_EQ(provider_description("anthropic"), "Claude");
  // This overload takes the descriptor itself and not its id.
  EXPECT_EQ(provider_description(*provider_lookup("local_kokoro")),
            "54 voces Kokoro en 9 idiomas, sin rumano, descargadas");
  // 200 is out of range and reads as Romanian, like the 9 above.
  ui_language_set(200);
  EXPECT_EQ(provider_description("hume"), "Indisponibil: Hume a oprit API-ul de voce Octave pe 13 nov. 2026");
  ui_language_set(UiLanguage::Ro);
  // Every catalogued provider has a description.
  for (const auto& p : provider_catalogue()) EXPECT_TRUE(provider_description(p)) << p.id;
}

}  // namespace
}  // namespace corvane
