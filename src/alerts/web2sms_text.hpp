#pragma once
// The cut applied to texts quoted in Web2SMS messages.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::alerts {

// Trims white space, then keeps the first `max_chars` characters and
// appends "…" when more remained (characters, not bytes).
std::string text_cut(std::string_view text, std::size_t max_chars);

}  // namespace corvane::alerts
