#pragma once
// JSON string quoting shared by every writer: compact, '/' not escaped,
// control characters as \u00XX (except \b \f \n \r \t), invalid UTF-8
// written as U+FFFD so a writer never fails.
#include <string>
#include <string_view>

namespace corvane::json {

void append_quoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

}  // namespace corvane::json
