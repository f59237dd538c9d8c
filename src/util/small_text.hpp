#pragma once
// Small text pieces shared by several modules: clean-up of a SIP address,
// the collection of search-path folders, and message pieces in the
// interface language.
#include <string>
#include <string_view>
#include <vector>

#include "i18n/text.hpp"

namespace corvane::util {

extern const i18n::Text kTimeInvalid;
extern const i18n::Text kOptionUsed;

// Every leading "sip:" removed (case-sensitive: "SIP:" stays).
std::string strip_sip_scheme(std::string text);

// Appends each non-empty piece of `text` split at `separator` that `list`
// does not hold yet (exact comparison), in the order of the text.
void split_unique_into(char separator, std::vector<std::string>& list, std::string_view text);

// "The time “{}” isn't valid (e.g. {})." in the interface language, with
// the entered time trimmed; `example` is "08:00" or "18:00".
std::string time_invalid_text(std::string_view entered, std::string_view example);

// A space followed by the text.
std::string detail_suffix(std::string text);

// The text between the interface language's quotation marks: „…” (ro),
// “…” (en), «…» (it, es).
std::string quote_localized(std::string_view text);

// "an option used" in the interface language.
std::string option_used_text();

}  // namespace corvane::util
