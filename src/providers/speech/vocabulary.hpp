#pragma once
// Helpers of the recognition vocabularies the speech-to-text clients send:
// a term's words joined by single spaces, and the key under which two
// spellings of one term count as the same.
#include <string>
#include <string_view>

namespace corvane::speech {

// The words of `text` split at (Unicode) white space and joined by single
// spaces; empty when there are none.
std::string single_spaced(std::string_view text);

// True for Unicode letters and numbers (general categories L and N).
bool is_letter_or_number(char32_t c);

// Case and diacritics ignored (util::fold, the stores' ro_fold); text that is not
// valid UTF-8 is its own key.
std::string term_fold_key(std::string_view text);

}  // namespace corvane::speech
