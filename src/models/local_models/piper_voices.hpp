#pragma once
// The top-level keys of a Piper voice's `.onnx.json` file, and the lookups
// over the installed local models and voices that the stage-language check
// uses.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/enums.hpp"

namespace corvane::local_models {

// In the field order of the Piper configuration record.
inline constexpr std::array<std::string_view, 7> kPiperConfigKeys = {
    "audio", "espeak", "language", "num_speakers", "phoneme_id_map", "inference", "phoneme_type"};

struct InstalledVoice {
  std::string id;
  std::optional<std::string> language;  // tag such as "ro_RO"; may be absent
};

// The requested speech-recognition model is installed (exact bytes).
bool installed_model_present(const std::vector<std::string>& models, std::string_view requested);

// Some installed voice has exactly this identifier.
bool installed_voice_present(const std::vector<InstalledVoice>& voices, std::string_view requested);

// Some installed voice serves the agent's language ("auto": any voice).
bool installed_voice_for_language(const std::vector<InstalledVoice>& voices, AgentLanguage language);

}  // namespace corvane::local_models
