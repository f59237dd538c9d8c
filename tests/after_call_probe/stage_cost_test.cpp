// The stage an after-call run talks to and the price of its tokens.
#include <gtest/gtest.h>

#include "after_call_agent/world.hpp"
#include "engine/after_call/stage.hpp"

namespace corvane::after_call_agent_test {
namespace {

// A value in after_call.llm wins over the agent's own llm as long as its provider has more than
// whitespace in it.
TEST(AfterCallStage, OwnStageWhenItsProviderIsNotBlank) {
  AgentInput agent;
  agent.llm = StageConfig{StageKind::cloud, "openai", "gpt-main", std::nullopt};
  // Nothing has been put into after_call.llm yet, so the agent's own stage comes back whole.
  EXPECT_EQ(engine::after_call_llm_stage(agent), agent.llm);
  agent.after_call.llm = StageConfig{StageKind::cloud, "  ", "other", std::nullopt};
  EXPECT_EQ(engine::after_call_llm_stage(agent), agent.llm) << "a blank provider falls back for provider and model";
  // Kind, provider, model and the last field all differ from agent.llm here, so the equality below
  // also rules out a mix of the two stages.
  agent.after_call.llm = StageConfig{StageKind::local, "local_openai", "", std::string("v")};
  EXPECT_EQ(engine::after_call_llm_stage(agent), *agent.after_call.llm) << "an empty model is still taken";
}

TEST(AfterCallCost, RatesFromThePriceList) {
  World world;
  const engine::EngineContext& ctx = engine_context(*world.state);
  Settings settings = app_state_settings(*world.state);
  // For gpt-x the exact row at 2.5 must beat the "*" row at 1.0, while its output price comes from
  // the row with an empty model, which covers the whole provider as well.
  settings.pricing = {
      PriceRate{"openai", "*", PipelineStage::llm, PriceUnit::input_mtok, 1.0},
      PriceRate{"openai", "gpt-x", PipelineStage::llm, PriceUnit::input_mtok, 2.5},
      PriceRate{"openai", "", PipelineStage::llm, PriceUnit::output_mtok, 10.0},
      PriceRate{"groq", "", PipelineStage::llm, PriceUnit::input_mtok, 1.0},
  };
  // The context was taken before this save, so the prices below hold only if the cost is worked
  // out from the settings as last saved.
  ASSERT_TRUE(app_state_save_settings(*world.state, settings).ok());
  const StageConfig gpt_x{StageKind::cloud, "openai", "gpt-x", std::nullopt};
  const StageConfig other{StageKind::cloud, "openai", "gpt-y", std::nullopt};
  // 2.5 × 1234 + 10 × 567 per million: 0.008755.
  EXPECT_EQ(engine::after_call_cost(ctx, gpt_x, 1234, 567), 0.008755);
  EXPECT_EQ(engine::after_call_cost(ctx, other, 1000000, 0), 1.0) << "provider-wide rate";
  // 1 input token at 1.0 and 1 output at 10.0: 0.000011; half a micro-dollar rounds away from zero.
  EXPECT_EQ(engine::after_call_cost(ctx, other, 1, 1), 0.000011);
  // Both directions get a rate, so the next check is about rounding alone: 1 × 0.5 per million is
  // half a micro-dollar.
  settings.pricing.push_back(PriceRate{"anthropic", "", PipelineStage::llm, PriceUnit::input_mtok, 0.5});
  settings.pricing.push_back(PriceRate{"anthropic", "", PipelineStage::llm, PriceUnit::output_mtok, 0.5});
  ASSERT_TRUE(app_state_save_settings(*world.state, settings).ok());
  EXPECT_EQ(engine::after_call_cost(ctx, {StageKind::cloud, "anthropic", "c", std::nullopt}, 1, 0), 0.000001)
      << "0.0000005 rounds up";
  // The input side alone would come to 0.000005, yet one missing rate leaves the whole price
  // unknown instead of giving a partial sum.
  EXPECT_EQ(engine::after_call_cost(ctx, {StageKind::cloud, "groq", "m", std::nullopt}, 5, 5), std::nullopt)
      << "no output rate";
  EXPECT_EQ(engine::after_call_cost(ctx, {StageKind::cloud, "deepseek", "m", std::nullopt}, 5, 5),
            std::nullopt);
  // Zero is a known price and differs from nullopt: neither this local stage nor the chatgpt one
  // below has a row in the list, and both still cost 0.0.
  EXPECT_EQ(engine::after_call_cost(ctx, {StageKind::local, "local_openai", "m", std::nullopt}, 5, 5), 0.0);
  EXPECT_EQ(engine::after_call_cost(ctx, {StageKind::cloud, "chatgpt", "m", std::nullopt}, 5, 5), 0.0);
}

}  // namespace
}  // namespace corvane::after_call_agent_test
