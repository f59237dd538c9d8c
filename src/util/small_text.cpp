/*
 * Provides independent string operations and short interface messages, with no changing state of
 * its own. Message texts go through i18n::tr, while quote_localized looks up the current interface
 * language itself on each call.
 */
#include "util/small_text.hpp"

#include <algorithm>
#include <array>

#include "util/text.hpp"

namespace corvane::util {

// Every translation must keep both placeholders in this order: the entered time, then the example.
CORVANE_TEXT(kTimeInvalid, "util.time_invalid",
             "Ora „{}” nu e validă (ex. {}).",
             "The time “{}” isn't valid (e.g. {}).",
             "L'orario «{}» non è valido (es. {}).",
             "La hora «{}» no es válida (p. ej. {}).");
CORVANE_TEXT(kOptionUsed, "util.option_used",
             "o opțiune folosită",
             "an option used",
             "un'opzione usata",
             "una opción usada");

std::string strip_sip_scheme(std::string text) {
  constexpr std::string_view kScheme = "sip:";
  // For "sip:sip:100" the offset moves from 0 to 4 to 8, leaving "100".
  std::size_t at = 0;
  while (std::string_view(text).substr(at, kScheme.size()) == kScheme) at += kScheme.size();
  text.erase(0, at);
  return text;
}

void split_unique_into(char separator, std::vector<std::string>& list, std::string_view text) {
  std::size_t start = 0;
  // Splitting "a;;b;a" at ";" into an empty list gives a and b. After the last piece, start
  // becomes size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && std::find(list.begin(), list.end(), piece) == list.end()) list.emplace_back(piece);
    start = end + 1;
  }
}

std::string time_invalid_text(std::string_view entered, std::string_view example) {
  return i18n::tr(kTimeInvalid, trim(entered), example);
}

std::string detail_suffix(std::string text) { return " " + text; }

std::string quote_localized(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kMarks = {{
      {"„", "”"}, {"“", "”"}, {"«", "»"}, {"«", "»"},
  }};
  // The index is used unchecked, so it must be 0 to 3 in the order ro, en, it, es.
  const auto& [open, close] = kMarks[ui_language_index(ui_language_current())];
  std::string out;
  out.reserve(text.size() + open.size() + close.size());
  out += open;
  out += text;
  out += close;
  return out;
}

std::string option_used_text() { return i18n::tr(kOptionUsed); }

}  // namespace corvane::util
