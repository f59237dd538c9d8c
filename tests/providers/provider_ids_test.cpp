// The provider catalogue, identifier parsing and the key check.
#include <gtest/gtest.h>

#include <set>

#include "providers/ids.hpp"
#include "providers/texts.hpp"

namespace corvane {
namespace {

class ProviderIds : public ::testing::Test {
 protected:
  // Runs after each test of the fixture, also when an ASSERT has left it early, so a language set
  // in one test does not leak into the next.
  void TearDown() override { ui_language_set(UiLanguage::Ro); }
};

// The ids are compared as a list, so adding, removing or moving a provider fails here until the
// expectation is changed with it.
TEST_F(ProviderIds, CatalogueHoldsTheTwentyTwoProvidersInOrder) {
  std::vector<std::string_view> ids;
  for (const auto& p : provider_catalogue()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{
                     "openai", "anthropic", "gemini", "chatgpt", "groq", "deepseek", "deepgram", "elevenlabs",
                     "cartesia", "azure_speech", "gladia", "soniox", "rime", "sarvam", "hume", "neets", "aicoustics",
                     "local_openai", "local_whisper", "local_piper", "local_supertonic", "local_kokoro"}));
  int with_key_url = 0;
  for (const auto& p : provider_catalogue()) {
    for (char c : p.id) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << p.id;
    if (p.key_url) {
      ++with_key_url;
      // A search that may only match at position 0 tests for a prefix: 0 when the address starts
      // with https, npos otherwise.
      EXPECT_EQ(p.key_url->rfind("https://", 0), 0u) << p.id;
      // This holds in one direction only: a provider with a key address must take a key and be
      // available, but nothing is asked here of those without one.
      EXPECT_TRUE(p.requires_key && !p.coming_soon) << p.id;
    }
    // Holds in both directions: local providers have no authentication, and a provider without
    // authentication must be in the local group.
    EXPECT_EQ(p.auth == ProviderAuth::none, p.group == ProviderGroup::local) << p.id;
  }
  EXPECT_EQ(with_key_url, 13);
  // Collected into a set, so that a provider missing from the expectation fails just like one too
  // many.
  std::set<std::string_view> no_romanian_tts;
  for (const auto& p : provider_catalogue()) {
    if (p.without_romanian.tts) no_romanian_tts.insert(p.id);
    EXPECT_EQ(p.without_romanian.stt, p.id == "sarvam") << p.id;
  }
  EXPECT_EQ(no_romanian_tts, (std::set<std::string_view>{"deepgram", "rime", "sarvam", "local_kokoro"}));
  const ProviderDescriptor* aic = provider_lookup("aicoustics");
  ASSERT_TRUE(aic);
  EXPECT_EQ(aic->group, ProviderGroup::noise);
  // A provider of the noise group offers none of the three other services.
  EXPECT_FALSE(aic->llm || aic->stt || aic->tts);
  EXPECT_EQ(provider_group_text(aic->group), "noise");
  EXPECT_EQ(provider_auth_text(provider_lookup("chatgpt")->auth), "chatgpt");
}

TEST_F(ProviderIds, LookupIsExactAndCaseSensitive) {
  EXPECT_EQ(provider_lookup("gemini")->name, "Google Gemini");
  // Wrong case, a space at either end, the empty text, a near miss, an extra letter and a bare
  // prefix of real ids: none is corrected or completed, and the lookup gives a null pointer.
  for (std::string_view id : {"OpenAI", " openai", "openai ", "", "opena1", "groqq", "local"}) {
    EXPECT_EQ(provider_lookup(id), nullptr) << id;
  }
}

TEST_F(ProviderIds, UnknownIdentifierNamesTheTextAsSent) {
  struct Case {
    UiLanguage lang;
    std::string id;
    std::string message;
  };
  // The text is quoted as it came, with its leading space or empty, so the user sees what was
  // really sent. The quotation marks follow the language.
  const Case cases[] = {
      {UiLanguage::Ro, "OpenAI", "Furnizorul „OpenAI” nu există."},
      {UiLanguage::En, " openai", "The provider “ openai” doesn't exist."},
      {UiLanguage::It, "", "Il fornitore «» non esiste."},
      {UiLanguage::Es, "Groq", "El proveedor «Groq» no existe."},
  };
  for (const auto& c : cases) {
    ui_language_set(c.lang);
    // Parsing and the key check must refuse an unknown id in the same way. The braced list
    // compiles only because both return the same type.
    for (auto r : {provider_id_parse(c.id), provider_key_check(c.id)}) {
      ASSERT_FALSE(r) << c.id;
      EXPECT_EQ(r.error().code, "not_found");
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST_F(ProviderIds, KeyCheckRefusesProvidersThatTakeNoKey) {
  struct Case {
    std::string id;
    std::string code;
    std::string message;
  };
  // Two kinds of refusal: providers that are not available yet give "coming_soon", while those
  // that work without a key give "invalid_input" with the reason.
  const Case cases[] = {
      {"hume", "coming_soon", "Hume AI is coming soon."},
      {"aicoustics", "coming_soon", "AI-Coustics is coming soon."},
      {"neets", "coming_soon", "Neets.ai is coming soon."},
      {"chatgpt", "invalid_input",
       "ChatGPT connects with your account (“Connect with ChatGPT”), not with an API key."},
      {"local_whisper", "invalid_input", "Local Whisper runs locally and doesn't use an API key."},
      {"local_openai", "invalid_input", "Local LLM runs locally and doesn't use an API key."},
      {"local_kokoro", "invalid_input", "Kokoro runs locally and doesn't use an API key."},
  };
  ui_language_set(UiLanguage::En);
  for (const auto& c : cases) {
    auto r = provider_key_check(c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().code, c.code) << c.id;
    EXPECT_EQ(r.error().message, c.message) << c.id;
  }
  ui_language_set(UiLanguage::Ro);
  // The provider's name is translated along with the sentence: "Local Whisper" in English,
  // "Whisper local" in Romanian.
  EXPECT_EQ(provider_key_check("local_whisper").error().message,
            "Whisper local rulează local și nu folosește cheie API.");
  EXPECT_EQ(provider_key_check("hume").error().message, "Hume AI va fi disponibil în curând.");
  for (std::string_view id : {"openai", "azure_speech", "sarvam", "deepseek"}) {
    auto r = provider_key_check(id);
    ASSERT_TRUE(r) << id;
    // On success the result points to the provider's descriptor, so the caller needs no second
    // lookup.
    EXPECT_EQ((*r)->id, id);
  }
}

}  // namespace
}  // namespace corvane
