/*
 * Checks and normalises the Azure region and names the vault entry it is kept under. The checked
 * value is plain enough to be placed in an address.
 */
#include "providers/azure.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kAzureRegionInvalid, "providers.azure.region_invalid",
             "Regiunea Azure „{}” nu e validă. Folosește identificatorul din portal, ex. westeurope.",
             "The Azure region “{}” isn't valid. Use the identifier from the portal, e.g. westeurope.",
             "La regione Azure «{}» non è valida. Usa l'identificativo del portale, ad es. westeurope.",
             "La región de Azure «{}» no es válida. Usa el identificador del portal, p. ej. westeurope.");
}  // namespace texts

Result<std::string> azure_region_validate(std::string_view region) {
  const std::string_view trimmed = util::trim(region);
  if (trimmed.empty()) return std::string(kAzureDefaultRegion);
  std::string lowered = util::ascii_lower(trimmed);
  bool ok = lowered.size() <= 40;
  for (char c : lowered) {
    // Inner spaces, dots, hyphens, slashes and non-ASCII bytes all fail: "WestEurope" passes as
    // "westeurope", but "West Europe" is refused. The loop runs on the lowered text, so testing a
    // to z suffices.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) ok = false;
  }
  if (!ok) return app_error_invalid_input(i18n::tr(texts::kAzureRegionInvalid, lowered));
  return lowered;
}

std::string provider_key_entry_name() {
  // The inner format gives "provider:azure_speech", the outer one appends ":region".
  return fmt::format("{}:region", fmt::format("provider:{}", "azure_speech"));
}

}  // namespace corvane
