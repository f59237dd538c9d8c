// Looking up the user's price rates.
#include <gtest/gtest.h>

#include "models/agent/knowledge_price.hpp"

namespace corvane {
namespace {

// Takes its arguments in the field order of PriceRate, which the braces below rely on.
PriceRate rate(std::string provider, std::string model, PipelineStage stage, PriceUnit unit, double usd) {
  return PriceRate{std::move(provider), std::move(model), stage, unit, usd};
}

// An empty model stands for the provider-wide rate. It comes first in the list, so a search that
// stopped at the first usable entry would give nova-3 the wrong price.
TEST(PriceRateFind, ExactModelBeatsProviderWideRateWhateverTheOrder) {
  const std::vector<PriceRate> rates = {rate("deepgram", "", PipelineStage::stt, PriceUnit::minute, 0.0077),
                                        rate("deepgram", "nova-3", PipelineStage::stt, PriceUnit::minute, 0.0043)};
  const PriceRate* nova = price_rate_find(rates, "deepgram", "nova-3", PipelineStage::stt, PriceUnit::minute);
  // No rate names nova-2, so the lookup falls back to 0.0077.
  const PriceRate* other = price_rate_find(rates, "deepgram", "nova-2", PipelineStage::stt, PriceUnit::minute);
  ASSERT_NE(nova, nullptr);
  ASSERT_NE(other, nullptr);
  // Two minutes of audio.
  EXPECT_NEAR(2 * nova->usd, 0.0086, 1e-12);
  // The tolerance absorbs floating-point rounding in the product.
  EXPECT_NEAR(2 * other->usd, 0.0154, 1e-12);
}

TEST(PriceRateFind, MatchesProviderStageAndUnitExactly) {
  // `*` works as a provider-wide model as well. The two `gpt` entries are equal but for their
  // price, and the earlier one, 2.0, wins.
  const std::vector<PriceRate> rates = {rate("openai", "*", PipelineStage::llm, PriceUnit::input_mtok, 1.0),
                                        rate("openai", "gpt", PipelineStage::llm, PriceUnit::input_mtok, 2.0),
                                        rate("openai", "gpt", PipelineStage::llm, PriceUnit::input_mtok, 3.0)};
  EXPECT_EQ(price_rate_find(rates, "openai", "gpt", PipelineStage::llm, PriceUnit::input_mtok)->usd, 2.0);
  EXPECT_EQ(price_rate_find(rates, "openai", "other", PipelineStage::llm, PriceUnit::input_mtok)->usd, 1.0);
  // The fallback covers the model only: another unit, provider spelling or stage yields null even
  // though a `*` rate exists.
  EXPECT_EQ(price_rate_find(rates, "openai", "gpt", PipelineStage::llm, PriceUnit::output_mtok), nullptr);
  EXPECT_EQ(price_rate_find(rates, "OpenAI", "gpt", PipelineStage::llm, PriceUnit::input_mtok), nullptr);
  EXPECT_EQ(price_rate_find(rates, "openai", "GPT", PipelineStage::tts, PriceUnit::input_mtok), nullptr);
}

}  // namespace
}  // namespace corvane
