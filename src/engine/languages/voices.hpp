#pragma once
// Which languages each speech and transcription provider handles, and how a
// speech stage moves to another language: the same stage when its voices
// are multilingual, another voice of the same provider (of the same gender
// where it can) when voices belong to one language, or a local voice. Works
// on stage records and voice lists only; never calls a provider.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/languages/language_support.hpp"
#include "models/results/model_lists.hpp"
#include "models/stage.hpp"

namespace corvane::engine {

// The options whose language has `code` as primary subtag, in list order.
std::vector<VoiceInfo> voice_options_for_language(const std::vector<VoiceInfo>& options, std::string_view code);
// The first option of the language with the gender (when given and one has
// it), else the first of the language; none when no option has it.
std::optional<std::string> voice_pick_for_language(const std::vector<VoiceInfo>& options, std::string_view code,
                                                   const std::optional<std::string>& gender);

// The gender of the stage's current voice, when some list knows it.
std::optional<std::string> voice_gender_of(const StageConfig& stage, const VoiceCatalog& catalog);

// A speech stage that speaks the language, or none.
std::optional<StageConfig> tts_stage_for_language(const StageConfig& stage, std::string_view code,
                                                  const VoiceCatalog& catalog);
// A local speech stage for the language: Supertonic, else Kokoro, else an
// installed Piper voice; none when nothing installed speaks it.
std::optional<StageConfig> local_tts_for_language(std::string_view code, const std::optional<std::string>& gender,
                                                  const VoiceCatalog& catalog);

// True when the stage speaks the language as it is (moving it would change
// nothing); providers without language rules always answer yes.
bool tts_supports_language(const StageConfig& stage, std::string_view code, const VoiceCatalog& catalog);
bool stt_supports_language(const StageConfig& stage, std::string_view code);

}  // namespace corvane::engine
