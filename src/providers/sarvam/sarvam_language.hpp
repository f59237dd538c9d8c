#pragma once
// The languages Sarvam AI transcribes: Indian languages and English.
#include <optional>
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "base/result.hpp"

namespace corvane {

extern const i18n::Text kSarvamLanguageUnsupported;

// Sarvam's language code for a language tag: "unknown" without a tag (the
// service detects it), "hi-IN" and the like for the 23 languages it
// transcribes ("or" is sent as "od"); any other language is a `provider`
// error naming the tag.
Result<std::string> sarvam_stt_language_check(const std::optional<std::string_view>& tag);

}  // namespace corvane
