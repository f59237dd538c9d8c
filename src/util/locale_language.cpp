/*
 * Gathers language tags from the environment in system_locales, and maps a list of such tags to
 * one interface language in ui_language_from_locales.
 */
#include "util/locale_language.hpp"

#include <cstdlib>

#include "i18n/language.hpp"
#include "util/text.hpp"

namespace corvane {

std::uint8_t ui_language_from_locales(const std::vector<std::string>& tags) {
  for (const std::string& tag : tags) {
    std::string_view t = util::trim(tag);
    if (t.empty()) continue;
    // Keeps the part before the region: "es-MX" gives "es", and a tag without a separator stays
    // whole.
    std::string lang = util::ascii_lower(t.substr(0, t.find_first_of("_-")));
    if (lang == "ro" || lang == "mo") return static_cast<std::uint8_t>(UiLanguage::Ro);
    if (lang == "it") return static_cast<std::uint8_t>(UiLanguage::It);
    if (lang == "es") return static_cast<std::uint8_t>(UiLanguage::Es);
    // An unsupported first tag ends the search: "fr" followed by "it" gives English, not Italian.
    return static_cast<std::uint8_t>(UiLanguage::En);
  }
  return static_cast<std::uint8_t>(UiLanguage::En);
}

std::vector<std::string> system_locales() {
  std::vector<std::string> out;
  auto add = [&](std::string_view tag) {
    tag = util::trim(tag);
    // The cut comes before the test below, so "C.UTF-8" becomes "C" and is skipped too.
    tag = tag.substr(0, tag.find_first_of(".@"));  // drop ".UTF-8" and "@euro"
    if (tag.empty() || tag == "C" || tag == "POSIX") return;
    out.emplace_back(tag);
  };
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest = list;
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      // Emptying the rest after the last entry ends the loop; an empty entry, as in "ro::it", is
      // dropped by add.
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(name)) add(v);
  }
  return out;
}

}  // namespace corvane
