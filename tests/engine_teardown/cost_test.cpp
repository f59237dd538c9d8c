// The price of a call from its usage and the user's price table.
#include <gtest/gtest.h>

#include "models/call/call_cost.hpp"

namespace corvane {
namespace {

// Checks call_cost_compute by pricing small usage records against one fixed price table. Usage
// comes in three lists, transcription with milliseconds, model with input and output tokens, and
// speech with characters and milliseconds, and the costs are summed and rounded to six decimals.
// An empty result means that some part could not be priced, which is different from a cost of
// zero.
UsageEngine cloud(std::string provider, std::string model) { return UsageEngine{provider, model, std::nullopt, false}; }
// The last flag marks an engine as local; such usage costs 0 even though the table has no rate for
// it.
UsageEngine local(std::string provider, std::string model) { return UsageEngine{provider, model, std::nullopt, true}; }

PriceRate rate(std::string provider, std::string model, PipelineStage stage, PriceUnit unit, double usd) {
  return PriceRate{provider, model, stage, unit, usd};
}

// Both an empty model and "*" serve as a provider-wide price, used when no row names the model.
// Token and character rates are dollars per million, minute rates are dollars per minute.
const std::vector<PriceRate> kPricing = {
    rate("deepgram", "", PipelineStage::stt, PriceUnit::minute, 0.0077),
    rate("openai", "gpt-4o-mini", PipelineStage::llm, PriceUnit::input_mtok, 0.15),
    rate("openai", "gpt-4o-mini", PipelineStage::llm, PriceUnit::output_mtok, 0.6),
    rate("openai", "*", PipelineStage::llm, PriceUnit::input_mtok, 2.5),
    rate("openai", "*", PipelineStage::llm, PriceUnit::output_mtok, 10.0),
    rate("cartesia", "sonic-2", PipelineStage::tts, PriceUnit::mchar, 65.0),
    rate("cartesia", "sonic-2", PipelineStage::tts, PriceUnit::minute, 99.0),  // the per-character price wins
    rate("azure", "*", PipelineStage::tts, PriceUnit::minute, 0.9),
    rate("groq", "llama", PipelineStage::llm, PriceUnit::input_mtok, 0.05),  // no output price
};

TEST(CallCost, Table) {
  struct Case {
    const char* what;
    CallUsage usage;
    // Traced values: 90000 ms is 1.5 minutes, times 0.0077 is 0.01155. For gpt-4.1 the "*" rows
    // give 2000 * 2.5 / 1e6 + 100 * 10 / 1e6 = 0.006. For azure 30000 ms is half a minute, times
    // 0.9 is 0.45.
    std::optional<double> cost;
  } cases[] = {
      {"nothing used costs nothing", {}, 0.0},
      {"transcription minutes, provider-wide price", {{{cloud("deepgram", "nova-3"), 90000}}, {}, {}}, 0.01155},
      {"exact model price before the provider's",
       {{}, {{cloud("openai", "gpt-4o-mini"), 1000, 500}}, {}},
       (1000 * 0.15 + 500 * 0.6) / 1e6},
      {"provider-wide model price", {{}, {{cloud("openai", "gpt-4.1"), 2000, 100}}, {}}, 0.006},
      {"speech by characters, not minutes", {{}, {}, {{cloud("cartesia", "sonic-2"), 1000, 60000}}}, 0.065},
      {"speech by minutes without a character price", {{}, {}, {{cloud("azure", "ro-RO-AlinaNeural"), 40, 30000}}}, 0.45},
      {"local engines are free without prices",
       {{{local("local_whisper", "small"), 60000}}, {{local("ollama", "qwen"), 10, 10}}, {{local("local_piper", "x"), 99, 1}}},
       0.0},
      {"the ChatGPT account is never priced", {{}, {{cloud("chatgpt", "gpt-5"), std::nullopt, std::nullopt}}, {}}, 0.0},
      {"zero audio or characters need no price",
       {{{cloud("soniox", "rt"), 0}}, {}, {{cloud("rime", "arcana"), 0, 5000}}},
       0.0},
      {"a missing transcription price", {{{cloud("soniox", "rt"), 1000}}, {}, {}}, std::nullopt},
      {"a missing output price", {{}, {{cloud("groq", "llama"), 10, 10}}, {}}, std::nullopt},
      {"no token counts", {{}, {{cloud("openai", "gpt-4o-mini"), 10, std::nullopt}}, {}}, std::nullopt},
      {"a missing speech price", {{}, {}, {{cloud("rime", "arcana"), 10, 1000}}}, std::nullopt},
      {"one unpriced record spoils a priced call",
       {{{cloud("deepgram", "nova-3"), 60000}}, {{cloud("groq", "llama"), 1, 1}}, {}},
       std::nullopt},
      {"rounded to 6 decimals", {{{cloud("deepgram", "nova-3"), 1}}, {}, {}}, 0.0},
      {"rounded half up", {{}, {{cloud("openai", "gpt-4o-mini"), 7, 0}}, {}}, 0.000001},
  };
  for (const auto& c : cases) {
    const auto got = call_cost_compute(c.usage, kPricing);
    // Presence is compared first, and with ASSERT, so that the expected value below is read only
    // when it exists.
    ASSERT_EQ(got.has_value(), c.cost.has_value()) << c.what;
    if (got) EXPECT_NEAR(*got, *c.cost, 1e-12) << c.what;
  }
}

TEST(CallCost, ResultIsRoundedToSixDecimals) {
  CallUsage u;
  u.llm.push_back({cloud("openai", "gpt-4o-mini"), 1234, 567});  // 0.0001851 + 0.0003402
  const auto got = call_cost_compute(u, kPricing);
  ASSERT_TRUE(got);
  // The exact sum is 0.0005253. The tight comparison fails if the result is returned unrounded.
  EXPECT_DOUBLE_EQ(*got, 0.000525);
}

}  // namespace
}  // namespace corvane
