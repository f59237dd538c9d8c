#pragma once
// Folding for comparisons that ignore case and diacritics: canonical
// decomposition, combining marks dropped, every character mapped to its full
// lower case ("Târgu Mureș" folds to "targu mures").
#include <string>
#include <string_view>

namespace corvane::util {

// Appends the fold of `text` to `out`; false (and `out` unchanged) when
// `text` is not valid UTF-8.
bool fold_into(std::string_view text, std::string& out);
// The fold; a byte that is not valid UTF-8 reads as U+FFFD.
std::string fold(std::string_view text);
// The canonical decomposition (NFD) alone, for comparisons that keep case and
// marks but see one letter in its composed and decomposed forms as the same.
// A text ICU cannot read comes back as it is.
std::string nfd(std::string_view text);

}  // namespace corvane::util
