/*
 * Sets the interface language from a code or a single digit, and strips the option from the
 * arguments only after its value was accepted.
 */
#include "dev_lang.hpp"

#include "i18n/language.hpp"

namespace corvane::dev {

std::optional<std::uint8_t> lang_option_set(std::string_view value) {
  std::optional<std::uint8_t> lang = ui_language_from_code(value);
  if (!lang && value.size() == 1 && value[0] >= '0' && value[0] <= '3') {
    lang = static_cast<std::uint8_t>(value[0] - '0');
  }
  if (lang) ui_language_set(*lang);
  return lang;
}

bool lang_option_take(std::vector<std::string>& args) {
  // A "--lang" with no value after it returns true and stays in `args`, for the caller's own
  // argument check to meet.
  if (args.size() < 2 || args[0] != "--lang") return true;
  if (!lang_option_set(args[1])) return false;
  args.erase(args.begin(), args.begin() + 2);
  return true;
}

}  // namespace corvane::dev
