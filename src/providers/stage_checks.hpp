#pragma once
// The list builders behind the readiness of an agent's pipeline: one check
// per stage, the providers to suggest for stages whose provider doesn't
// serve the agent's language, and the first provider serving a language per
// stage. Which provider serves a language, what the suggested configuration
// is and how a check is worded are the rules' own (StageRules); the
// builders fix which rule is asked, with what, and in which order.
//
// `Inputs` is what the readiness check collected (keys, local models, the
// account state); the builders pass it through unchanged.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/enums.hpp"
#include "models/results/provider_results.hpp"
#include "models/stage.hpp"

namespace corvane {

// One stage of the agent with its configuration.
struct StagePair {
  PipelineStage stage = PipelineStage::stt;
  StageConfig config;
};

// A model the caller prefers for a provider and stage.
struct ModelPreference {
  std::string provider;
  PipelineStage stage = PipelineStage::stt;
  std::string model;
};

struct ProviderSuggestion {
  std::string provider;
  PipelineStage stage = PipelineStage::stt;
  bool operator==(const ProviderSuggestion&) const = default;
};

template <class Inputs>
class StageRules {
 public:
  virtual ~StageRules() = default;
  // A provider of the stage that serves the language, if any.
  virtual std::optional<std::string> stage_first_provider_for_language(PipelineStage stage, const Inputs& inputs,
                                                                       AgentLanguage language) const = 0;
  // The configuration suggested for the stage and language.
  virtual StageConfig stage_suggested_config(PipelineStage stage, const Inputs& inputs, AgentLanguage language,
                                             std::span<const ModelPreference> preferences) const = 0;
  // The check of the agent's configuration, with the suggestion if any.
  virtual StageCheck stage_check_build(PipelineStage stage, const Inputs& inputs, const StageConfig& config,
                                       AgentLanguage language,
                                       const std::optional<StageConfig>& suggestion) const = 0;
  // True when the configuration has no problem for the language.
  virtual bool stage_supports_language(const Inputs& inputs, PipelineStage stage, const StageConfig& config,
                                       AgentLanguage language) const = 0;
};

// One check per pair, in the pairs' order.
template <class Inputs>
std::vector<StageCheck> agent_stage_checks(const StageRules<Inputs>& rules, std::span<const StagePair> pairs,
                                           const Inputs& inputs, AgentLanguage language,
                                           std::span<const ModelPreference> preferences) {
  std::vector<StageCheck> out;
  out.reserve(pairs.size());
  for (const StagePair& pair : pairs) {
    std::optional<StageConfig> suggestion;
    if (rules.stage_first_provider_for_language(pair.stage, inputs, language)) {
      suggestion = rules.stage_suggested_config(pair.stage, inputs, language, preferences);
    }
    out.push_back(rules.stage_check_build(pair.stage, inputs, pair.config, language, suggestion));
  }
  return out;
}

// For each pair whose configuration doesn't serve the language, the first
// provider of its stage that does (none found: nothing added).
template <class Inputs>
std::vector<ProviderSuggestion> stage_language_suggestions(const StageRules<Inputs>& rules,
                                                           std::span<const StagePair> pairs, const Inputs& inputs,
                                                           AgentLanguage language) {
  std::vector<ProviderSuggestion> out;
  for (const StagePair& pair : pairs) {
    if (rules.stage_supports_language(inputs, pair.stage, pair.config, language)) continue;
    if (auto provider = rules.stage_first_provider_for_language(pair.stage, inputs, language)) {
      out.push_back(ProviderSuggestion{std::move(*provider), pair.stage});
    }
  }
  return out;
}

// For each stage, the first provider serving the language, where one does.
template <class Inputs>
std::vector<ProviderSuggestion> stage_default_providers(const StageRules<Inputs>& rules,
                                                        std::span<const PipelineStage> stages, const Inputs& inputs,
                                                        AgentLanguage language) {
  std::vector<ProviderSuggestion> out;
  for (PipelineStage stage : stages) {
    if (auto provider = rules.stage_first_provider_for_language(stage, inputs, language)) {
      out.push_back(ProviderSuggestion{std::move(*provider), stage});
    }
  }
  return out;
}

}  // namespace corvane
