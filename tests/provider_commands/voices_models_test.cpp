// The voice and model lists of a provider for the interface's pickers.
#include "provider_commands/world.hpp"

namespace corvane::provider_commands_test {
namespace {

// Runs provider_voices and provider_models by name in a World and checks where each list comes
// from: fixed in the program, fetched without a key, or the built-in one that stands in when a key
// is missing or refused. A known provider that lacks the wanted ability answers an empty array,
// while an unknown or not yet available id answers an error record. The requests recorded by a
// FakeProvider show whether the network was used.
TEST(ProviderVoices, ProvidersWithoutSpeechAnswerNothingAndUnknownIdsNotFound) {
  World w;
  for (const char* id : {"gladia", "soniox", "anthropic", "groq"}) {
    EXPECT_EQ(w.run("provider_voices", {{"id", id}}), njson::array()) << id;
  }
  EXPECT_EQ(w.run("provider_voices", {{"id", "telnyx"}})["code"], "not_found");
  EXPECT_EQ(w.run("provider_voices", {{"id", "hume"}})["code"], "coming_soon");
}

TEST(ProviderVoices, FixedAndPublicListsNeedNoKey) {
  testing::FakeProvider fake(testing::FakeProviderOptions{njson::array(), false, {}, {"rime"}});
  WorldOptions o;
  o.bases["rime"] = fake.base();
  World w(o);
  ui_language_set(UiLanguage::En);
  auto openai = w.run("provider_voices", {{"id", "openai"}});
  ASSERT_TRUE(openai.is_array());
  EXPECT_FALSE(openai.empty());
  auto rime = w.run("provider_voices", {{"id", "rime"}, {"model", "coda"}});
  ASSERT_TRUE(rime.is_array()) << rime.dump();
  EXPECT_FALSE(rime.empty());
  auto sent = requests_to(fake, "/data/voices/voice_details.json");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
  auto supertonic = w.run("provider_voices", {{"id", "local_supertonic"}});
  ASSERT_EQ(supertonic.size(), 10u);
  for (const auto& v : supertonic) {
    EXPECT_EQ(v["language"], "ro-RO");
    EXPECT_EQ(v["preview_url"], nullptr);
  }
  EXPECT_EQ(supertonic[5]["name"], "Male voice 1");
  auto kokoro = w.run("provider_voices", {{"id", "local_kokoro"}});
  EXPECT_EQ(kokoro.size(), 54u);
}

TEST(ProviderVoices, BuiltInListsStandInWhenTheListingFails) {
  testing::FakeProvider fake(testing::FakeProviderOptions{njson::array(
      {route("GET", "/v1/models", {{"status", 401}, {"json", {{"err_msg", "Invalid credentials"}}}})})});
  WorldOptions o;
  o.bases["deepgram"] = fake.base();
  World w(o);
  // No key: Gemini's presets, Azure's documented Romanian voices.
  EXPECT_EQ(w.run("provider_voices", {{"id", "gemini"}}).size(), 30u);
  auto azure = w.run("provider_voices", {{"id", "azure_speech"}});
  ASSERT_TRUE(azure.is_array());
  ASSERT_FALSE(azure.empty());
  auto neural = w.run("provider_voices", {{"id", "azure_speech"}, {"model", "neural"}});
  // A blank model counts as none and must give the full list, where "neural" gives a shorter one.
  auto blank = w.run("provider_voices", {{"id", "azure_speech"}, {"model", "  "}});
  EXPECT_LT(neural.size(), azure.size());
  EXPECT_FALSE(neural.empty());
  EXPECT_EQ(blank.size(), azure.size());
  // A rejected Deepgram key: the built-in Deepgram voices.
  w.put("provider:deepgram", "dg-bad");
  auto deepgram = w.run("provider_voices", {{"id", "deepgram"}});
  ASSERT_TRUE(deepgram.is_array()) << deepgram.dump();
  ASSERT_EQ(deepgram.size(), 5u);
  EXPECT_EQ(deepgram[0]["id"], "aura-2-thalia-en");
}

TEST(ProviderModels, TheStageDecidesAndTheCatalogueStandsIn) {
  testing::FakeProvider fake;
  WorldOptions o;
  o.bases["deepseek"] = fake.base();
  World w(o);
  // Three different refusals: a stage the provider lacks is an empty list, an unknown id is
  // not_found, and "voice" isn't a stage at all, so it is invalid input.
  EXPECT_EQ(w.run("provider_models", {{"id", "anthropic"}, {"stage", "tts"}}), njson::array());
  EXPECT_EQ(w.run("provider_models", {{"id", "telnyx"}, {"stage", "llm"}})["code"], "not_found");
  EXPECT_EQ(w.run("provider_models", {{"id", "openai"}, {"stage", "voice"}})["code"], "invalid_input");
  // No key: the catalogue answers, every entry static.
  auto deepseek = w.run("provider_models", {{"id", "deepseek"}, {"stage", "llm"}});
  ASSERT_TRUE(deepseek.is_array());
  ASSERT_FALSE(deepseek.empty());
  for (const auto& m : deepseek) EXPECT_EQ(m["source"], "static");
  // The address leads to the fake, so a request sent without a key would show up here.
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace corvane::provider_commands_test
