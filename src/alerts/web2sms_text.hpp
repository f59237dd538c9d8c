#pragma once
// White-space trimming and character-count cuts of UTF-8 texts (counted in
// Unicode characters, never bytes).
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::alerts {

// Removes Unicode white space (the White_Space property) at both ends.
std::string_view text_trim(std::string_view text);

// Trims, then keeps the first `max_chars` characters and appends "…" when
// more remained.
std::string text_cut(std::string_view text, std::size_t max_chars);

}  // namespace corvane::alerts
