#pragma once
// The last piece of a failure message that carries the other side's own
// explanation: " Details: {detail}" in the interface language.
#include <optional>
#include <string>
#include <string_view>

#include "i18n/text.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kErrorDetailSuffix;
}  // namespace texts

// None without a detail; the detail is inserted unchanged.
std::optional<std::string> error_detail_suffix(const std::optional<std::string>& detail);

}  // namespace corvane::db
