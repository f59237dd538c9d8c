#pragma once
// Reply text made ready for speech.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::engine {

// The text as it should be spoken: markdown marks (# * > _ ` |) removed,
// list bullets ("-", "•") dropped at line starts, lines joined and white
// space collapsed to single spaces; none when no letter or digit is left.
std::optional<std::string> speech_text_clean(std::string_view text);

}  // namespace corvane::engine
