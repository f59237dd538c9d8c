/*
 * Fills the translated suffix template with the other side's explanation; without one it yields no
 * value, so callers append nothing.
 */
#include "db/error_detail.hpp"

namespace corvane::db {

namespace texts {
CORVANE_TEXT(kErrorDetailSuffix, "db.error_detail_suffix", " Detaliu: {}", " Details: {}", " Dettagli: {}",
             " Detalles: {}");
}  // namespace texts

std::optional<std::string> error_detail_suffix(const std::optional<std::string>& detail) {
  if (!detail) return std::nullopt;
  return i18n::tr(texts::kErrorDetailSuffix, *detail);
}

}  // namespace corvane::db
