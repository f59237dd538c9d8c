#pragma once
// Strict percent decoding of address parts (paths, query values) and of
// form bodies (application/x-www-form-urlencoded, where "+" is a space).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::util {

// Percent-decodes an address path. None for a malformed escape or a NUL,
// encoded or not.
std::optional<std::string> percent_decode(std::string_view text);

// The same for one name or value of a form body: "+" reads as a space.
std::optional<std::string> form_component_decode(std::string_view text);

// A form body as its (name, value) pairs in the order written; an empty
// body has none, a part without "=" has an empty value, empty parts
// ("a=1&&b=2") are skipped. None when any part fails to decode.
std::optional<std::vector<std::pair<std::string, std::string>>> form_decode(std::string_view body);

// Form encoding of one text: ASCII letters, digits and "-._" stay, a space
// becomes "+", every other byte "%XX".
std::string form_encode(std::string_view text);
// "name=value&..." with both sides form-encoded, in the order given.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace corvane::util
