/*
 * Picks the stage a run talks to and prices its token counts.
 */
#include "engine/after_call/stage.hpp"

#include <cmath>

#include "engine/context.hpp"
#include "models/agent/knowledge_price.hpp"
#include "util/text.hpp"

namespace corvane::engine {

StageConfig after_call_llm_stage(const AgentInput& agent) {
  const std::optional<StageConfig>& own = agent.after_call.llm;
  if (own && !util::trim(own->provider).empty()) return *own;
  return agent.llm;
}

std::optional<double> after_call_cost(const EngineContext& ctx, const StageConfig& stage,
                                      std::uint32_t input_tokens, std::uint32_t output_tokens) {
  // The rates found below are pointers, so the settings they are looked up in stay in this local
  // until the sum is done.
  const Settings settings = ctx.settings();
  if (stage.kind == StageKind::local || stage.provider == "chatgpt") return 0.0;
  const PriceRate* in =
      price_rate_find(settings.pricing, stage.provider, stage.model, PipelineStage::llm, PriceUnit::input_mtok);
  const PriceRate* out =
      price_rate_find(settings.pricing, stage.provider, stage.model, PipelineStage::llm, PriceUnit::output_mtok);
  if (!in || !out) return std::nullopt;
  // Rates are per million tokens: 12000 input at 0.5 and 800 output at 2 give (6000 + 1600) /
  // 1000000 = 0.0076 dollars.
  const double cost = (double(input_tokens) * in->usd + double(output_tokens) * out->usd) / 1'000'000.0;
  return std::round(cost * 1'000'000.0) / 1'000'000.0;  // std::round rounds half away from zero
}

}  // namespace corvane::engine
