// The list builders that live beside what they call: Gladia vocabulary
// entries, forwarded numbers of SIP headers and language profiles.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/languages/profiles.hpp"
#include "models/lists.hpp"
#include "providers/gladia/gladia.hpp"
#include "telephony/sip/ua/headers.hpp"

namespace corvane {
namespace {

TEST(ListBuilders, GladiaTermsSkipWeightsNotAboveZeroAndStopAtN) {
  const std::vector<std::pair<std::string, float>> terms = {
      {"zero", 0.0f}, {"minus", -1.0f}, {"nan", std::nanf("")}, {"Ana", 1.0f}, {"ana", 2.0f}, {"Bogdan", 0.4f},
      {"Cezar", 1.0f}};
  auto entries = gladia_terms_collect(terms, 2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["value"], "Ana");  // "ana" folds to the same key: no entry
  EXPECT_EQ(entries[1]["value"], "Bogdan");
  EXPECT_DOUBLE_EQ(entries[1]["intensity"].get<double>(), 0.2);
  EXPECT_TRUE(gladia_terms_collect(terms, 0).empty());
  // The live configuration builds its vocabulary through the same rule.
  TranscribeOptions o;
  o.vocabulary = {{"  ", 1.0f}, {"Ploiești", std::nullopt}, {"off", 0.0f}};
  const auto config = gladia_live_config(o, 16000);
  const auto& vocabulary = config["realtime_processing"]["custom_vocabulary_config"]["vocabulary"];
  ASSERT_EQ(vocabulary.size(), 1u);
  EXPECT_EQ(vocabulary[0]["value"], "Ploiești");
}

TEST(ListBuilders, ForwardedNumbersFromHeaderValues) {
  EXPECT_EQ(sip::forwarded_numbers_collect({"<sip:+40213001122@pbx.example>;reason=unconditional", "garbage",
                                            "<sip:@pbx>", "<tel:+40722000111>;index=1"}),
            (std::vector<std::string>{"+40213001122", "+40722000111"}));
  EXPECT_TRUE(sip::forwarded_numbers_collect({}).empty());
}

TEST(ListBuilders, LanguageProfilesFollowTheGivenLanguages) {
  AgentInput a;
  a.language = AgentLanguage::ro_RO;
  a.stt = StageConfig{StageKind::cloud, "deepgram", "nova-3", std::nullopt};
  a.tts = StageConfig{StageKind::cloud, "azure_speech", "neural", std::string("ro-RO-EmilNeural")};
  const engine::VoiceCatalog catalog;
  auto profiles = engine::language_profiles_collect(
      {AgentLanguage::es_ES, AgentLanguage::ro_RO, AgentLanguage::en_US}, a, catalog);
  ASSERT_EQ(profiles.size(), 2u);  // the agent's own language is skipped
  EXPECT_EQ(profiles[0].language, AgentLanguage::es_ES);
  EXPECT_EQ(profiles[1].language, AgentLanguage::en_US);
  EXPECT_TRUE(engine::language_profiles_collect({}, a, catalog).empty());
}

}  // namespace
}  // namespace corvane
