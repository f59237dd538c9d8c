#pragma once
// Reading tool arguments and JSON values as plain text.
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace corvane::json {

// null gives "", a string itself (no quotes), anything else its compact JSON.
std::string json_value_text(const Value& value);

// The string member `key` of the JSON object in `text`, unchanged; none when
// the text is no JSON, has no such member, the member is no string, or the
// string is blank.
std::optional<std::string> json_string_arg(std::string_view text, std::string_view key);

}  // namespace corvane::json
