/*
 * Supplies the built-in filler phrases and the JSON field tables of the advanced settings. The two
 * meet in the default record: a ConversationTuning is constructed with the language 0 lists, and
 * the reader leaves them in place when the keys are absent. Nested records have tables of their
 * own, so a partly filled inner object is completed from its own defaults. Only the text of a
 * vocabulary term is required.
 */
#include "models/agent/advanced.hpp"

namespace corvane {

using json::Default;
using json::field;

// Each phrase ends in the single character U+2026, not three full stops.
std::vector<std::string> builtin_reply_fillers(std::uint8_t lang) {
  // The lists differ in length, two phrases for English and three for the others, so callers must
  // go by the size of the vector.
  switch (lang) {
    case 1:
      return {"One moment\u2026", "Just a second\u2026"};
    case 2:
      return {"Un momento\u2026", "Subito\u2026", "S\u00ec, un attimo\u2026"};
    case 3:
      return {"Un momento\u2026", "Enseguida\u2026", "S\u00ed, un segundo\u2026"};
    // Code 0 arrives here together with unlisted codes such as 7, so the result is never empty.
    default:
      return {"Un moment\u2026", "Imediat\u2026", "Da, o clip\u0103\u2026"};
  }
}

// Uses the same language codes as the reply fillers, but the phrases announce a check instead of
// only asking for patience. A language added to one function needs a case in the other, or its
// tool fillers fall back to Romanian.
std::vector<std::string> builtin_tool_fillers(std::uint8_t lang) {
  switch (lang) {
    case 1:
      return {"Let me check\u2026", "Checking now\u2026"};
    case 2:
      return {"Controllo subito\u2026", "Verifico un attimo\u2026", "Un secondo, controllo\u2026"};
    case 3:
      return {"Lo compruebo ahora\u2026", "Lo miro enseguida\u2026", "Un segundo, lo compruebo\u2026"};
    default:
      return {"Verific acum\u2026", "M\u0103 uit imediat\u2026", "O secund\u0103, verific\u2026"};
  }
}

// Runs for each ConversationTuning that is built without its own list, and returns a fresh vector
// that the record may change freely. Editing the language 0 phrases therefore also changes what
// stored settings without this key read as.
std::vector<std::string> default_reply_fillers() { return builtin_reply_fillers(0); }
// Must stay on the same language code as the reply list, or a default record would mix two
// languages.
std::vector<std::string> default_tool_fillers() { return builtin_tool_fillers(0); }

// A one-element array is a term without boost; an empty one lacks `text`.
CORVANE_JSON_FIELDS(SttTerm, "SttTerm",
                    field<&SttTerm::text>("text"),
                    field<&SttTerm::boost>("boost", Default))
CORVANE_JSON_REGISTER(SttTerm);

// An absent key leaves the vocabulary empty and denoise off.
CORVANE_JSON_FIELDS(SttTuning, "SttTuning",
                    field<&SttTuning::vocabulary>("vocabulary", Default),
                    field<&SttTuning::denoise>("denoise", Default))
CORVANE_JSON_REGISTER(SttTuning);

// Absent keys are filled one by one: an object holding only window_hours 48 still reads as
// enabled, with agent scope and at most 5 calls.
CORVANE_JSON_FIELDS(CallerMemory, "CallerMemory",
                    field<&CallerMemory::enabled>("enabled", Default),
                    field<&CallerMemory::window_hours>("window_hours", Default),
                    field<&CallerMemory::scope>("scope", Default),
                    field<&CallerMemory::max_calls>("max_calls", Default))
CORVANE_JSON_REGISTER(CallerMemory);

// Absent filler lists become the Romanian built-ins whatever the agent's language, since this
// record does not know it. The two preambles share a type but not a default: an absent
// search_preamble is flexible, an absent places_preamble is silent.
CORVANE_JSON_FIELDS(ConversationTuning, "ConversationTuning",
                    field<&ConversationTuning::greeting_barge>("greeting_barge", Default),
                    field<&ConversationTuning::fillers_for_tools>("fillers_for_tools", Default),
                    field<&ConversationTuning::fillers_for_replies>("fillers_for_replies", Default),
                    field<&ConversationTuning::filler_after_ms>("filler_after_ms", Default),
                    field<&ConversationTuning::filler_phrases>("filler_phrases", Default),
                    field<&ConversationTuning::tool_filler_phrases>("tool_filler_phrases", Default),
                    field<&ConversationTuning::typing_sound>("typing_sound", Default),
                    field<&ConversationTuning::dictation_patience>("dictation_patience", Default),
                    field<&ConversationTuning::search_preamble>("search_preamble", Default),
                    field<&ConversationTuning::places_preamble>("places_preamble", Default))
CORVANE_JSON_REGISTER(ConversationTuning);

// A new setting needs both a struct member and a line here, otherwise it is neither read nor
// written. Avoid the keys after_call and fallbacks: the agent store's column text puts those two
// beside these settings and would overwrite a member of the same name. The optional members
// transfer_number, ambient_sound and opening stay none when absent, while the others take a
// concrete default such as 3600 for max_duration_s.
CORVANE_JSON_FIELDS(AgentAdvanced, "AgentAdvanced",
                    field<&AgentAdvanced::vad_sensitivity>("vad_sensitivity", Default),
                    field<&AgentAdvanced::vad_custom>("vad_custom", Default),
                    field<&AgentAdvanced::max_duration_s>("max_duration_s", Default),
                    field<&AgentAdvanced::silence_timeout_s>("silence_timeout_s", Default),
                    field<&AgentAdvanced::goodbye_message>("goodbye_message", Default),
                    field<&AgentAdvanced::interruptible>("interruptible", Default),
                    field<&AgentAdvanced::caller_speaks_first>("caller_speaks_first", Default),
                    field<&AgentAdvanced::agent_can_hangup>("agent_can_hangup", Default),
                    field<&AgentAdvanced::transfer_enabled>("transfer_enabled", Default),
                    field<&AgentAdvanced::transfer_number>("transfer_number", Default),
                    field<&AgentAdvanced::voicemail_detection>("voicemail_detection", Default),
                    field<&AgentAdvanced::dtmf_enabled>("dtmf_enabled", Default),
                    field<&AgentAdvanced::response_delay>("response_delay", Default),
                    field<&AgentAdvanced::inactivity_prompt>("inactivity_prompt", Default),
                    field<&AgentAdvanced::noise_reduction>("noise_reduction", Default),
                    field<&AgentAdvanced::stt_tuning>("stt_tuning", Default),
                    field<&AgentAdvanced::ambient_sound>("ambient_sound", Default),
                    field<&AgentAdvanced::opening>("opening", Default),
                    field<&AgentAdvanced::greeting_morning_until>("greeting_morning_until", Default),
                    field<&AgentAdvanced::greeting_day_until>("greeting_day_until", Default),
                    field<&AgentAdvanced::caller_memory>("caller_memory", Default),
                    field<&AgentAdvanced::place_lookup>("place_lookup", Default),
                    field<&AgentAdvanced::inactivity_after_s>("inactivity_after_s", Default),
                    field<&AgentAdvanced::llm_temperature>("llm_temperature", Default),
                    field<&AgentAdvanced::conversation>("conversation", Default),
                    field<&AgentAdvanced::hangup_when>("hangup_when", Default),
                    field<&AgentAdvanced::closing_phrases>("closing_phrases", Default),
                    field<&AgentAdvanced::tts_speed>("tts_speed", Default))
CORVANE_JSON_REGISTER(AgentAdvanced);

}  // namespace corvane
