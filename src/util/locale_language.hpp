#pragma once
// The first-run interface language, chosen from the system's languages.
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// First non-blank tag decides: "ro"/"mo" Romanian, "it" Italian, "es"
// Spanish, anything else (or no tag at all) English.
std::uint8_t ui_language_from_locales(const std::vector<std::string>& tags);

// The user's preferred language tags, most preferred first, from the
// environment: LANGUAGE (a colon-separated list), then LC_ALL,
// LC_MESSAGES and LANG. "C" and "POSIX" are not languages and are skipped.
std::vector<std::string> system_locales();

}  // namespace corvane
