/*
 * Prices a call's usage by adding up three loops, one per kind of service, each looking up its
 * rates in the user's table. The first rate that is needed but missing ends the whole computation
 * with none, so a partial sum is never returned.
 */
#include "models/call/call_cost.hpp"

#include <cmath>

namespace corvane {

namespace {

const PriceRate* rate(const std::vector<PriceRate>& pricing, const UsageEngine& e, PipelineStage stage, PriceUnit unit) {
  return price_rate_find(pricing, e.provider, e.model, stage, unit);
}

}  // namespace

std::optional<double> call_cost_compute(const CallUsage& usage, const std::vector<PriceRate>& pricing) {
  double sum = 0.0;
  for (const SttUse& u : usage.stt) {
    // Skipped entries need no rate; usage with nothing to price costs 0.0, not none.
    if (u.engine.local || u.audio_ms == 0) continue;
    const PriceRate* minute = rate(pricing, u.engine, PipelineStage::stt, PriceUnit::minute);
    if (!minute) return std::nullopt;
    // 90000 ms at 0.006 per minute is 1.5 × 0.006 = 0.009.
    sum += double(u.audio_ms) / 60000.0 * minute->usd;
  }
  for (const LlmUse& u : usage.llm) {
    if (u.engine.local || u.engine.provider == kChatgptProviderId) continue;
    if (!u.input_tokens || !u.output_tokens) return std::nullopt;
    const PriceRate* in = rate(pricing, u.engine, PipelineStage::llm, PriceUnit::input_mtok);
    const PriceRate* out = rate(pricing, u.engine, PipelineStage::llm, PriceUnit::output_mtok);
    if (!in || !out) return std::nullopt;
    sum += (double(*u.input_tokens) * in->usd + double(*u.output_tokens) * out->usd) / 1000000.0;
  }
  for (const TtsUse& u : usage.tts) {
    if (u.engine.local || u.chars == 0) continue;
    // The character rate wins when both exist; audio_ms counts only without it.
    if (const PriceRate* mchar = rate(pricing, u.engine, PipelineStage::tts, PriceUnit::mchar)) {
      sum += double(u.chars) * mchar->usd / 1000000.0;
      continue;
    }
    const PriceRate* minute = rate(pricing, u.engine, PipelineStage::tts, PriceUnit::minute);
    if (!minute) return std::nullopt;
    sum += double(u.audio_ms) / 60000.0 * minute->usd;
  }
  return std::round(sum * 1e6) / 1e6;
}

}  // namespace corvane
