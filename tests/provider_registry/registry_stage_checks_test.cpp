// The readiness list builders call the rules in their order, with what they
// were given, and keep the order of their input.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "providers/stage_checks.hpp"

namespace corvane {
namespace {

using S = PipelineStage;

// Drives agent_stage_checks, stage_language_suggestions and stage_default_providers with a fake
// rule set that answers from two sets of stages and logs its calls as short lines of text. A test
// fills those sets, runs one builder over fixed pairs or a list of stages, then compares both the
// returned list and the log, so a skipped, extra or reordered rule call fails just as a wrong
// result does. The builders take the input type as a template argument; the tag here lets the log
// show which input object reached a rule.
struct Inputs {
  std::string tag;
};

// Falls through to "tts" for a stage that is neither stt nor llm.
std::string_view name(S s) { return s == S::stt ? "stt" : s == S::llm ? "llm" : "tts"; }

// Rules that record each call; a stage serves the language unless listed in
// `unsupported`, and a provider is found for a stage unless listed in `none`.
class RecordingRules : public StageRules<Inputs> {
 public:
  std::set<S> unsupported;
  std::set<S> none;
  // Mutable because the overridden rules are const. The log is not cleared, so a second scenario
  // needs its own rules object to compare from an empty log.
  mutable std::vector<std::string> calls;

  std::optional<std::string> stage_first_provider_for_language(S stage, const Inputs& in,
                                                               AgentLanguage) const override {
    calls.push_back(fmt::format("first {} {}", name(stage), in.tag));
    if (none.count(stage)) return std::nullopt;
    return fmt::format("p-{}", name(stage));
  }
  StageConfig stage_suggested_config(S stage, const Inputs&, AgentLanguage,
                                     std::span<const ModelPreference> prefs) const override {
    // Logs the number of preferences, so "suggest stt 1" shows that the one-element list reached
    // the rule.
    calls.push_back(fmt::format("suggest {} {}", name(stage), prefs.size()));
    return StageConfig{StageKind::cloud, fmt::format("p-{}", name(stage)), "m", std::nullopt};
  }
  StageCheck stage_check_build(S stage, const Inputs&, const StageConfig& config, AgentLanguage,
                               const std::optional<StageConfig>& suggestion) const override {
    // A dash marks a check made without a suggestion, as in "check llm chatgpt -".
    calls.push_back(fmt::format("check {} {} {}", name(stage), config.provider,
                                suggestion ? suggestion->provider : "-"));
    return StageCheck{stage, suggestion.has_value(), std::nullopt, {}};
  }
  bool stage_supports_language(const Inputs&, S stage, const StageConfig& config, AgentLanguage) const override {
    calls.push_back(fmt::format("supports {} {}", name(stage), config.provider));
    return !unsupported.count(stage);
  }
};

// Provider names here lack the "p-" prefix that the rules put on theirs, so a log line such as
// "check stt sarvam p-stt" tells the configured provider from the suggested one.
const StagePair kPairs[] = {
    {S::stt, StageConfig{StageKind::cloud, "sarvam", "", std::nullopt}},
    {S::llm, StageConfig{StageKind::cloud, "chatgpt", "", std::nullopt}},
    {S::tts, StageConfig{StageKind::cloud, "deepgram", "aura-2-thalia-en", std::nullopt}},
};

TEST(StageCheckBuilders, OneCheckPerPairInOrderWithOrWithoutSuggestion) {
  RecordingRules rules;
  // With no provider for llm, its "suggest" call is skipped but its check is still built, so three
  // pairs still give three checks.
  rules.none = {S::llm};
  const ModelPreference prefs[] = {{"openai", S::llm, "gpt"}};
  auto checks = agent_stage_checks<Inputs>(rules, kPairs, Inputs{"in"}, AgentLanguage::ro_RO, prefs);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].stage, S::stt);
  EXPECT_EQ(checks[1].stage, S::llm);
  EXPECT_EQ(checks[2].stage, S::tts);
  EXPECT_EQ(rules.calls, (std::vector<std::string>{
                             "first stt in", "suggest stt 1", "check stt sarvam p-stt",
                             "first llm in", "check llm chatgpt -",
                             "first tts in", "suggest tts 1", "check tts deepgram p-tts",
                         }));
}

TEST(StageCheckBuilders, SuggestionsOnlyForStagesWithAProblemAndAProvider) {
  RecordingRules all_fine;
  EXPECT_TRUE(stage_language_suggestions<Inputs>(all_fine, kPairs, Inputs{"x"}, AgentLanguage::ro_RO).empty());
  EXPECT_EQ(all_fine.calls, (std::vector<std::string>{"supports stt sarvam", "supports llm chatgpt",
                                                      "supports tts deepgram"}));

  RecordingRules rules;
  // Covers three outcomes: stt has a problem and a provider, so it gives an entry; llm has no
  // problem, so no provider is sought; tts has a problem but no provider, so it is asked and left
  // out.
  rules.unsupported = {S::stt, S::tts};
  rules.none = {S::tts};
  auto found = stage_language_suggestions<Inputs>(rules, kPairs, Inputs{"x"}, AgentLanguage::ro_RO);
  EXPECT_EQ(found, (std::vector<ProviderSuggestion>{{"p-stt", S::stt}}));
  EXPECT_EQ(rules.calls, (std::vector<std::string>{"supports stt sarvam", "first stt x", "supports llm chatgpt",
                                                  "supports tts deepgram", "first tts x"}));
}

TEST(StageCheckBuilders, DefaultProvidersPerStageWhereOneServes) {
  RecordingRules rules;
  rules.none = {S::stt};
  // Starts with tts, unlike kPairs, so a builder that used a fixed stage order would fail.
  const S stages[] = {S::tts, S::stt, S::llm};
  auto found = stage_default_providers<Inputs>(rules, stages, Inputs{"d"}, AgentLanguage::en_US);
  EXPECT_EQ(found, (std::vector<ProviderSuggestion>{{"p-tts", S::tts}, {"p-llm", S::llm}}));
  EXPECT_EQ(rules.calls, (std::vector<std::string>{"first tts d", "first stt d", "first llm d"}));
}

}  // namespace
}  // namespace corvane
