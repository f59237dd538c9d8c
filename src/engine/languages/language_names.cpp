/*
 * Turns language codes into display names, locale tags and normalised codes by looking them up in
 * constant tables. speech_language_find is the shared lookup: lang_text_pick falls back on it for
 * codes without native names, and language_code_normalize uses it to decide whether a code is
 * accepted. Nothing here changes after compilation, so calls need no order and no lock.
 */
#include "engine/languages/language_names.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "providers/http/base_url.hpp"
#include "util/text.hpp"

namespace corvane::engine {
namespace {

// Rows must stay in ascending byte order of code, because speech_language_find searches by halves:
// "fil" sits between "fi" and "fo", "yue" after "yo". A misplaced row can make its own code or a
// neighbour's unfindable. The size is spelled out, so removing a row without lowering it leaves an
// empty entry at the end, which breaks the order too.
constexpr std::array<SpeechLanguage, 100> kSpeechLanguages = {{
    {"af", "Afrikaans"}, {"am", "Amharic"}, {"ar", "Arabic"}, {"as", "Assamese"}, {"az", "Azerbaijani"},
    {"ba", "Bashkir"}, {"be", "Belarusian"}, {"bg", "Bulgarian"}, {"bn", "Bengali"}, {"bo", "Tibetan"},
    {"br", "Breton"}, {"bs", "Bosnian"}, {"ca", "Catalan"}, {"cs", "Czech"}, {"cy", "Welsh"},
    {"da", "Danish"}, {"de", "German"}, {"el", "Greek"}, {"en", "English"}, {"es", "Spanish"},
    {"et", "Estonian"}, {"eu", "Basque"}, {"fa", "Persian"}, {"fi", "Finnish"}, {"fil", "Filipino"},
    {"fo", "Faroese"}, {"fr", "French"}, {"gl", "Galician"}, {"gu", "Gujarati"}, {"ha", "Hausa"},
    {"he", "Hebrew"}, {"hi", "Hindi"}, {"hr", "Croatian"}, {"ht", "Haitian Creole"}, {"hu", "Hungarian"},
    {"hy", "Armenian"}, {"id", "Indonesian"}, {"is", "Icelandic"}, {"it", "Italian"}, {"ja", "Japanese"},
    {"jw", "Javanese"}, {"ka", "Georgian"}, {"kk", "Kazakh"}, {"km", "Khmer"}, {"kn", "Kannada"},
    {"ko", "Korean"}, {"la", "Latin"}, {"lb", "Luxembourgish"}, {"ln", "Lingala"}, {"lo", "Lao"},
    {"lt", "Lithuanian"}, {"lv", "Latvian"}, {"mg", "Malagasy"}, {"mi", "Maori"}, {"mk", "Macedonian"},
    {"ml", "Malayalam"}, {"mn", "Mongolian"}, {"mr", "Marathi"}, {"ms", "Malay"}, {"mt", "Maltese"},
    {"my", "Burmese"}, {"ne", "Nepali"}, {"nl", "Dutch"}, {"nn", "Norwegian Nynorsk"}, {"no", "Norwegian"},
    {"oc", "Occitan"}, {"pa", "Punjabi"}, {"pl", "Polish"}, {"ps", "Pashto"}, {"pt", "Portuguese"},
    {"ro", "Romanian"}, {"ru", "Russian"}, {"sa", "Sanskrit"}, {"sd", "Sindhi"}, {"si", "Sinhala"},
    {"sk", "Slovak"}, {"sl", "Slovenian"}, {"sn", "Shona"}, {"so", "Somali"}, {"sq", "Albanian"},
    {"sr", "Serbian"}, {"su", "Sundanese"}, {"sv", "Swedish"}, {"sw", "Swahili"}, {"ta", "Tamil"},
    {"te", "Telugu"}, {"tg", "Tajik"}, {"th", "Thai"}, {"tk", "Turkmen"}, {"tl", "Tagalog"},
    {"tr", "Turkish"}, {"tt", "Tatar"}, {"uk", "Ukrainian"}, {"ur", "Urdu"}, {"uz", "Uzbek"},
    {"vi", "Vietnamese"}, {"yi", "Yiddish"}, {"yo", "Yoruba"}, {"yue", "Cantonese"}, {"zh", "Chinese"},
}};

struct NativeNames {
  std::string_view code;
  std::array<std::string_view, 4> names;  // in ro, en, it, es
};

constexpr std::array<NativeNames, 4> kNative = {{
    {"ro", {"română", "Romanian", "rumeno", "rumano"}},
    {"en", {"engleză", "English", "inglese", "inglés"}},
    {"it", {"italiană", "Italian", "italiano", "italiano"}},
    {"es", {"spaniolă", "Spanish", "spagnolo", "español"}},
}};

}  // namespace

std::span<const SpeechLanguage> speech_language_table() { return kSpeechLanguages; }

// The pointer leads into the constant table, so it stays valid for the whole program and must not
// be freed.
const SpeechLanguage* speech_language_find(std::string_view code) {
  auto it = std::lower_bound(kSpeechLanguages.begin(), kSpeechLanguages.end(), code,
                             [](const SpeechLanguage& l, std::string_view c) { return l.code < c; });
  // The search stops at the first code not less than the one asked for, which need not be equal:
  // "fb" stops at "fi" and gives null, "zz" runs to the end.
  return it != kSpeechLanguages.end() && it->code == code ? &*it : nullptr;
}

// A target above 3 reads as column 0, so "it" gives "italiano" for target 2 and "italiană" for
// target 7. "de" gives "German (de)" for both.
std::string lang_text_pick(std::string_view code, std::uint8_t target) {
  for (const auto& n : kNative)
    if (n.code == code) return std::string(n.names[target <= 3 ? target : 0]);
  const SpeechLanguage* entry = speech_language_find(code);
  return fmt::format("{} ({})", entry ? entry->name : code, code);
}

std::string language_locale_tag(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTags = {{
      {"ro", "ro-RO"}, {"en", "en-US"}, {"it", "it-IT"}, {"es", "es-ES"},
  }};
  for (const auto& [c, tag] : kTags)
    if (c == code) return std::string(tag);
  return std::string(code);
}

std::optional<std::string> language_code_normalize(std::string_view requested) {
  std::string code = language_primary_code(util::trim(requested));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLegacy = {{
      {"nb", "no"}, {"iw", "he"}, {"in", "id"}, {"od", "or"},
  }};
  // Replacement follows the cut to the primary subtag, so "nb-NO" becomes "nb" and then "no". No
  // replacement is itself a legacy code, so going on through the rows changes nothing more.
  for (const auto& [from, to] : kLegacy)
    if (code == from) code = std::string(to);
  // "or" has no row in the speech table and has to be let through by name.
  if (code == "or" || speech_language_find(code)) return code;
  return std::nullopt;
}

}  // namespace corvane::engine
