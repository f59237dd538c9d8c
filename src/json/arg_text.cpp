/*
 * Turns JSON values into plain text and pulls one string argument out of a JSON object.
 */
#include "json/arg_text.hpp"

#include "util/text.hpp"

namespace corvane::json {

std::string json_value_text(const Value& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return dump(value);
}

std::optional<std::string> json_string_arg(std::string_view text, std::string_view key) {
  auto parsed = parse(text);
  if (!parsed) return std::nullopt;
  const Value& v = parsed.value();
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(std::string(key));
  if (it == v.end() || !it->is_string()) return std::nullopt;
  std::string s = it->get<std::string>();
  // Trimming only tests for blankness: " a " comes back with its spaces, "  " gives none.
  if (util::trim(s).empty()) return std::nullopt;
  return s;
}

}  // namespace corvane::json
