#pragma once
// The language vocabulary the engine shares: the four agent languages and
// their codes, the line that tells the model which language to speak, the
// system-prompt block of a multilingual agent, the swap of that line when a
// call changes language, and a call's languages and profiles.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/languages/language_support.hpp"
#include "models/agent/language_profile.hpp"
#include "models/enums.hpp"
#include "models/stage.hpp"

namespace corvane::engine {

// 0 "ro", 1 "en", 2 "it", 3 "es"; any other index reads as Romanian.
std::string_view language_index_code(std::uint8_t index);
// The index of one of the four exact codes.
std::optional<std::uint8_t> language_code_index(std::string_view code);
// The index of an agent language; auto reads as Romanian.
std::uint8_t agent_language_index(AgentLanguage language);
AgentLanguage agent_language_of_index(std::uint8_t index);

// The instruction line (ending in a line break) for a language, in the text
// language of the surrounding prompt.
std::string language_speaking_instruction(std::string_view code, std::uint8_t text_language);
// "name (code)" for each language, the name in language `lang` (0..3).
std::vector<std::string> language_labels(const std::vector<AgentLanguage>& languages, std::uint8_t lang);
// "română (ro), engleză (en)" in the text language.
std::string language_names_join(std::uint8_t text_language, const std::vector<std::uint8_t>& indexes);
// The system-prompt block of a multilingual agent; empty for no language.
std::string languages_prompt_block(std::uint8_t text_language, const std::vector<std::uint8_t>& indexes);
// Replaces the last instruction line of `from` in the prompt by that of `to`.
void prompt_language_swap(std::string& prompt, std::uint8_t text_language, std::string_view from,
                          std::string_view to);

// What the call keeps about its languages.
struct CallLanguageSet {
  std::string base_code;
  std::vector<LanguageProfile> profiles;
  std::shared_ptr<const VoiceCatalog> catalog;
  std::optional<StageConfig> tts;
  std::optional<StageConfig> tts_reserve;
  std::optional<StageConfig> stt;
  std::optional<StageConfig> stt_reserve;
  std::uint8_t speech_flags = 0;
};

// The base language first (when it is one of the four), then each
// profile's language in order.
std::vector<std::uint8_t> call_language_list(const CallLanguageSet& set);
// The first profile whose code equals `code` exactly.
const LanguageProfile* language_profile_find(const CallLanguageSet& set, std::string_view code);

// The reply context of a call, with the parts of the reply loop it carries
// (`Parts` is the engine's own record; copied as it is).
template <class Parts>
struct ReplyContext {
  std::string base_code;
  std::string base_system_prompt;
  std::uint8_t text_language = 0;
  std::map<std::string, std::pair<std::string, Parts>, std::less<>> prepared;  // code -> prompt, parts
  Parts parts;
};

// The system prompt and parts for a language: a prepared entry when there
// is one, else the base prompt with its instruction line swapped.
template <class Parts>
std::pair<std::string, Parts> reply_context_for_language(const ReplyContext<Parts>& ctx, std::string_view code) {
  if (!ctx.prepared.empty()) {
    if (auto it = ctx.prepared.find(code); it != ctx.prepared.end()) return it->second;
  }
  std::string prompt = ctx.base_system_prompt;
  if (code != ctx.base_code) prompt_language_swap(prompt, ctx.text_language, ctx.base_code, code);
  return {std::move(prompt), ctx.parts};
}

}  // namespace corvane::engine
