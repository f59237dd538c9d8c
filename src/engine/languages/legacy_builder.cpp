// The language catalogue builds the profiles that the database migration of
// older multilingual agents writes. It is installed when the core library
// loads, so every program that opens a database migrates with it; without
// it that migration stops with an error instead of dropping the languages.
#include "db/functions.hpp"
#include "engine/languages/catalogue.hpp"
#include "engine/languages/language_support.hpp"
#include "engine/languages/profiles.hpp"
#include "json/record.hpp"

namespace corvane::engine {
namespace {

std::optional<std::string> legacy_profile(const db::LegacyAgentColumns& columns, std::string_view language) {
  auto target = json::enum_parse<AgentLanguage>(language);
  if (!target) return std::nullopt;
  const std::uint8_t index = agent_language_index(target.value());
  const VoiceCatalog catalog = language_support_held();
  for (auto& profile : legacy_profiles_build(columns.language, columns.stt, columns.tts, columns.advanced, catalog))
    if (agent_language_index(profile.language) == index) return json::to_text(profile);
  return std::nullopt;
}

const bool kInstalled = [] {
  db::legacy_language_profiles_set_builder(&legacy_profile);
  return true;
}();

}  // namespace
}  // namespace corvane::engine
