#pragma once
// Language codes turned into what the rest of the system shows or sends:
// display names, locale tags, and the codes of the speech language table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::engine {

struct SpeechLanguage {
  std::string_view code;  // two letters, three for "fil" and "yue"
  std::string_view name;  // English name
};

// The 100 languages a call may switch to, sorted by code.
std::span<const SpeechLanguage> speech_language_table();
// The entry of a code (exact, case-sensitive), or null.
const SpeechLanguage* speech_language_find(std::string_view code);

// The display name of a language in the interface language `target` (0..3):
// "ro", "en", "it", "es" get their native-table names ("italiană"); any
// other code "English name (code)" whatever the target, the code itself
// standing for the name when it is not in the table.
std::string lang_text_pick(std::string_view code, std::uint8_t target);

// "ro-RO", "en-US", "it-IT", "es-ES" for the four codes; anything else
// unchanged.
std::string language_locale_tag(std::string_view code);

// A requested language as a code of the speech language table (or "or"):
// trimmed, ASCII lower-cased, primary subtag, legacy codes replaced
// (nb → no, iw → he, in → id, od → or); none for anything else.
std::optional<std::string> language_code_normalize(std::string_view requested);

}  // namespace corvane::engine
