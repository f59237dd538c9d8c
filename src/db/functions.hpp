#pragma once
// The application's SQL functions, registered on every connection:
//   caller_key(from, to, source, home)  groups the calls of one caller
//   ro_fold(text)                       case- and diacritic-insensitive form
//   legacy_language_profiles(language, stt, tts, advanced)
//                                       language profiles for old multilingual agents
// The C++ functions below are what the SQL functions run; they are also
// called directly by code that needs the same keys outside SQL.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace corvane::db {

// Registers the three functions on a connection.
Status db_register_functions(Connection& conn);

// The caller key of a call, or none for hidden, anonymous and short numbers.
// `source` empty stands for NULL.
std::optional<std::string> caller_key(std::optional<std::string_view> from, std::optional<std::string_view> to,
                                      std::string_view source, std::optional<std::string_view> home);

// caller_key brings numbers into international form with the number rules
// of db/numbers_rules.hpp.

// Folding for comparisons that ignore case and diacritics: canonical
// decomposition, combining marks dropped, full lowercase mapping. Returns
// none when `text` is not valid UTF-8.
std::optional<std::string> ro_fold(std::string_view text);
// The same, appended to `out`; false when `text` is not valid UTF-8.
bool ro_fold_into(std::string_view text, std::string& out);

// --- legacy_language_profiles ----------------------------------------------

// What a legacy agent row gives the language catalogue: its main language
// (already read: one of ro-RO, en-US, it-IT, es-ES) and the raw JSON texts of
// the columns stt, tts and advanced (empty when NULL).
struct LegacyAgentColumns {
  std::string language;
  std::string stt;
  std::string tts;
  std::string advanced;
};

// Builds one language's profile (compact JSON of a LanguageProfile) for the
// agent, or nothing when the catalogue has no voice for that language that
// needs no download. The language catalogue installs the builder when the
// core library is loaded, so every program that opens a database has it.
using LegacyProfileBuilder =
    std::function<std::optional<std::string>(const LegacyAgentColumns& agent, std::string_view language)>;

// Installs the builder and returns the one it replaces.
LegacyProfileBuilder legacy_language_profiles_set_builder(LegacyProfileBuilder builder);
bool legacy_language_profiles_has_builder();

// The JSON array of profiles for the languages ro, en, it, es (in that
// order) other than the agent's main one. An error when no builder is
// installed or building fails: the statement (and the migration that runs
// it) stops rather than write an empty list in place of the agent's
// languages. NULL arguments are passed as empty texts.
Result<std::string> legacy_language_profiles(std::string_view language, std::string_view stt, std::string_view tts,
                                             std::string_view advanced);

}  // namespace corvane::db
