/*
 * Maps a per-language profile to JSON: the language and both speech stages are required, while the
 * texts and filler lists may be absent.
 */
#include "models/agent/language_profile.hpp"

namespace corvane {

using json::Default;
using json::field;

// Here tts stands before stt, the reverse of AgentInput, which matters wherever members are taken
// by position.
CORVANE_JSON_FIELDS(LanguageProfile, "LanguageProfile",
                    field<&LanguageProfile::language>("language"),
                    field<&LanguageProfile::tts>("tts"),
                    field<&LanguageProfile::stt>("stt"),
                    field<&LanguageProfile::first_message>("first_message", Default),
                    field<&LanguageProfile::goodbye_message>("goodbye_message", Default),
                    field<&LanguageProfile::filler_phrases>("filler_phrases", Default),
                    field<&LanguageProfile::tool_filler_phrases>("tool_filler_phrases", Default),
                    field<&LanguageProfile::prompt>("prompt", Default))
CORVANE_JSON_REGISTER(LanguageProfile);

}  // namespace corvane
