#pragma once
// The language-model stage an after-call run talks to and the price of the
// tokens it used.
#include <cstdint>
#include <optional>

#include "models/agent/agent_input.hpp"
#include "models/stage.hpp"

namespace corvane::engine {

class EngineContext;

// The after-call stage when its provider is not blank, else the agent's main
// language-model stage; the whole stage is copied.
StageConfig after_call_llm_stage(const AgentInput& agent);

// The price in US dollars of the tokens from the settings' `pricing`
// (per-million rates of the stage's provider for `llm`, `input_mtok` and
// `output_mtok`, the model's own entry before a provider-wide one), rounded
// to 6 decimals; 0 for a local stage and the ChatGPT account; none when a
// rate is missing.
std::optional<double> after_call_cost(const EngineContext& ctx, const StageConfig& stage,
                                      std::uint32_t input_tokens, std::uint32_t output_tokens);

}  // namespace corvane::engine
