// The provider reply helpers the local-model chapter relies on: a model
// list item as a model choice (the Soniox reader) in every language.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "json/value.hpp"
#include "providers/soniox/soniox.hpp"

namespace corvane {
namespace {

TEST(ModelChoiceFromItem, IdsAliasesAndLanguages) {
  const auto answer = json::parse(
      R"({"models":[{"id":5,"transcription_mode":"real_time"},)"
      R"({"id":"stt-rt-v6","transcription_mode":"real_time"},)"
      R"({"id":"stt-rt-preview","transcription_mode":"real_time","aliased_model_id":"stt-rt-v6"}]})");
  ASSERT_TRUE(answer);
  const std::pair<std::uint8_t, const char*> languages[] = {
      {0, "alias pentru stt-rt-v6"}, {1, "alias for stt-rt-v6"}, {2, "alias di stt-rt-v6"},
      {3, "alias de stt-rt-v6"},     {9, "alias pentru stt-rt-v6"}};
  for (auto [lang, alias] : languages) {
    LanguageOverride scope(lang);
    auto listed = soniox_models_response_parse(*answer);
    ASSERT_EQ(listed.size(), 2u);  // a numeric id gives no choice
    EXPECT_EQ(listed[0], (ModelEntry{"stt-rt-v6", "stt-rt-v6", std::nullopt, ModelSource::api}));
    EXPECT_EQ(listed[1], (ModelEntry{"stt-rt-preview", "stt-rt-preview", alias, ModelSource::api}));
  }
}

}  // namespace
}  // namespace corvane
