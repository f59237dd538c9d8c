#pragma once
// Character-wise cut of UTF-8 text used by the call records.
#include <cstddef>
#include <string_view>

namespace corvane {

// The first `limit` characters (Unicode scalar values; a bad byte counts as
// one) of `s`.
std::string_view first_chars(std::string_view s, std::size_t limit);

}  // namespace corvane
