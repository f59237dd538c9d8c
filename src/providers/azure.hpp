#pragma once
// Azure Speech: the region a key belongs to, as it is stored and used to
// form the regional synthesis address.
#include <string>

#include "base/result.hpp"

namespace corvane {

// The region used when none is stored.
inline constexpr std::string_view kAzureDefaultRegion = "westeurope";

// The region to store and use: white space trimmed (empty gives the default
// region), ASCII letters lower-cased, at most 40 ASCII letters and digits;
// anything else is `invalid_input` naming the trimmed, lower-cased text.
Result<std::string> azure_region_validate(std::string_view region);

// The vault entry of the region, "provider:azure_speech:region".
std::string provider_key_entry_name();

namespace texts {
extern const i18n::Text kAzureRegionInvalid;
}

}  // namespace corvane
