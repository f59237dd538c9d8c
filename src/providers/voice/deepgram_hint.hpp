#pragma once
// Whether a Deepgram transcription model serves a language, with the hint
// shown to the user when it does not.
#include <optional>
#include <string>
#include <string_view>

#include "i18n/text.hpp"

namespace corvane {

extern const i18n::Text kDeepgramHintFrame;
extern const i18n::Text kDeepgramReasonEnglishOnly;
extern const i18n::Text kDeepgramReasonLanguage;
extern const i18n::Text kDeepgramAdvicePlain;
extern const i18n::Text kDeepgramAdviceRomanian;

// None when the model serves the language (always for none and "en"); else
// a hint in the interface language naming the model as given.
std::optional<std::string> deepgram_model_hint(std::string_view model, std::optional<std::string_view> language);

}  // namespace corvane
