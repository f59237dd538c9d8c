/*
 * Hands the given name, the fallback configs in the order stt, llm, tts, and ro_RO to
 * new_agent_input, which builds the result.
 */
#include "providers/agent_placeholder.hpp"

#include "models/agent/new_agent.hpp"
#include "providers/defaults.hpp"

namespace corvane {

AgentInput agent_input_placeholder(std::string name) {
  return new_agent_input(std::move(name), fallback_stage_config(PipelineStage::stt),
                         fallback_stage_config(PipelineStage::llm), fallback_stage_config(PipelineStage::tts),
                         AgentLanguage::ro_RO);
}

}  // namespace corvane
