#pragma once
// Record builders used where a stage choice is picked for a call's language
// and where the built-in Romanian voice lists are assembled.
#include <optional>
#include <string>
#include <string_view>

#include "models/stage.hpp"
#include "providers/provider.hpp"

namespace corvane {

// A local engine's stage: kind local with the three values.
StageConfig local_stage_config(std::string provider, std::string model, std::optional<std::string> voice);
// A copy of the base with model "neural" and the voice (Azure Speech).
StageConfig neural_stage_config(const StageConfig& base, std::optional<std::string> voice);
// A copy of the base with the voice (none clears it).
StageConfig stage_config_with_voice(const StageConfig& base, std::optional<std::string> voice);
// True when the primary code of the tag (`language_primary_code`) is
// exactly the code ("ro-RO" matches "ro", not "RO").
bool language_code_matches(std::string_view code, std::string_view tag);
// True when the texts differ in length or in any byte.
bool text_differs(std::string_view a, std::string b);
// A voice with language "ro-RO", the gender word and no preview address.
VoiceEntry romanian_voice_entry(std::string id, std::string name, std::string gender);

}  // namespace corvane
