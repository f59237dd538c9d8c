#pragma once
// The search terms of a question: its folded words (no case, no
// diacritics) without the common Romanian and English filler words and
// without short words other than numbers, consecutive repeats dropped.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::knowledge {

// A folded word stays when it has at least 3 characters or is ASCII digits
// only, and is not one of the 58 stop words.
bool query_term_keep(std::string_view folded_word);
std::vector<std::string> query_terms(std::string_view question);

}  // namespace corvane::knowledge
