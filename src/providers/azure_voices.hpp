#pragma once
// Azure Speech voices known without asking the service: the built-in
// Romanian voices and the family a voice id belongs to.
#include <string>
#include <string_view>
#include <vector>

#include "models/results/model_lists.hpp"

namespace corvane {

// "mai-voice-2-flash" for ids ending ":MAI-Voice-2-Flash", "mai-voice-2" for
// ":MAI-Voice-2" (case ignored), "neural" for every other id.
std::string azure_voice_model(std::string_view voice_id);

// The ten built-in Romanian voices: Alina and Emil, then the MAI-Voice-2
// Flash and HD voices.
std::vector<VoiceInfo> azure_romanian_voices();

}  // namespace corvane
