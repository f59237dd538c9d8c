#pragma once
// Language profiles of a multilingual agent: the default profile for a
// language built from the agent's own stages, which profiles cannot work as
// configured (and why), and the change of stages when a live call switches
// language.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/languages/catalogue.hpp"
#include "engine/languages/language_support.hpp"
#include "i18n/text.hpp"
#include "json/record.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane::engine {

extern const i18n::Text kVoiceDoesNotSpeak;
extern const i18n::Text kSttDoesNotRecognise;

// The speech stage the agent would use in a language (index 0..3).
std::optional<StageConfig> tts_voice_for_language(const AgentInput& agent, std::uint8_t index,
                                                  const VoiceCatalog& catalog);
LanguageProfile language_profile_build(const AgentInput& agent, std::uint8_t index, const VoiceCatalog& catalog);
// The profiles of `languages`, in order, skipping the agent's own language
// and those without a voice.
std::vector<LanguageProfile> language_profiles_collect(const std::vector<AgentLanguage>& languages,
                                                       const AgentInput& agent, const VoiceCatalog& catalog);
// Profiles for the languages other than the agent's own (ro, en, it, es in
// that order) for which a voice exists.
std::vector<LanguageProfile> default_language_profiles(const AgentInput& agent, const VoiceCatalog& catalog);

struct LanguageStatus {
  AgentLanguage language = AgentLanguage::ro_RO;
  std::optional<std::string> voice_problem;
  std::optional<std::string> stt_problem;
  bool operator==(const LanguageStatus&) const = default;
};
CORVANE_JSON_RECORD(LanguageStatus);

// The agent's stage check: the problem text (in the interface language) for
// a stage in a language (index 0..3), or none.
using StageLanguageCheck =
    std::function<std::optional<std::string>(PipelineStage stage, const StageConfig& config, std::uint8_t index)>;

LanguageStatus language_status(const LanguageProfile& profile, const StageLanguageCheck& check,
                               const VoiceCatalog& catalog);

struct LanguageSwitchPlan {
  std::optional<StageConfig> tts;
  std::optional<StageConfig> tts_reserve;
  std::optional<StageConfig> stt;
  std::optional<StageConfig> stt_reserve;
  std::uint8_t speech_flags = 0;
  bool operator==(const LanguageSwitchPlan&) const = default;
};

enum class LanguageSwitchErrorKind { no_profile, stt_unsupported, stage_unavailable };
struct LanguageSwitchError {
  LanguageSwitchErrorKind kind = LanguageSwitchErrorKind::no_profile;
  PipelineStage stage = PipelineStage::stt;  // for stage_unavailable
  bool operator==(const LanguageSwitchError&) const = default;
};

std::variant<LanguageSwitchPlan, LanguageSwitchError> language_switch_plan(const CallLanguageSet& set,
                                                                           std::string_view code);

// The profiles an agent row of an older schema gets: the agent is built
// from its language, stage and `advanced` column texts and given the
// installed voices of `catalog`. Nothing is built for columns that do not
// read (a stage that does not read stays unset).
std::vector<LanguageProfile> legacy_profiles_build(std::string_view language, std::string_view stt,
                                                   std::string_view tts, std::string_view advanced,
                                                   const VoiceCatalog& catalog);

}  // namespace corvane::engine
