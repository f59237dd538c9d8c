#pragma once
// JSON string quoting shared by every writer: compact, '/' not escaped,
// control characters as \u00XX (except \b \f \n \r \t), invalid UTF-8
// written as U+FFFD so a writer never fails.
#include <string>
#include <string_view>

namespace corvane::json {

void append_quoted(std::string& out, std::string_view s);
// Length of the well-formed UTF-8 sequence starting at s[i] (1 for ASCII),
// or 0 when the bytes there are not well-formed UTF-8.
std::size_t utf8_len(std::string_view s, std::size_t i);
std::string quoted(std::string_view s);

}  // namespace corvane::json
