#pragma once
// The voices of the two local speech engines that carry several voices in
// one model: Kokoro (54 voices in 9 languages) and Supertonic (10 voices, 31
// languages).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/text.hpp"
#include "models/results/model_lists.hpp"

namespace corvane::local_models {

extern const i18n::Text kSupertonicFemale;
extern const i18n::Text kSupertonicMale;

// Speaker order: a voice's speaker id is its position.
std::span<const std::string_view> kokoro_voice_ids();
// The language tag of a Kokoro voice from its first letter (a en-US, b
// en-GB, e es-ES, f fr-FR, h hi-IN, i it-IT, j ja-JP, p pt-BR, z zh-CN).
std::optional<std::string> kokoro_voice_language(std::string_view voice_id);
// The part of the id after the underscore, first letter upper-cased
// ("af_heart" gives "Heart").
std::string kokoro_voice_name(std::string_view voice_id);
// The Kokoro voices as list entries: gender from the second letter (f, m),
// language from the first.
std::vector<VoiceInfo> kokoro_voice_options();

// "0".."9": five female voices, then five male ones, all listed as ro-RO,
// named in the interface language ("Female voice 1").
std::vector<VoiceInfo> supertonic_voice_options();
// The 31 languages the Supertonic voices speak.
std::span<const std::string_view> supertonic_languages();

}  // namespace corvane::local_models
