#pragma once
// The caller's first line that a provider needs in front of a conversation
// the agent opened: a short note that the call has started, in the agent's
// language (read from the language instruction of the system prompt).
#include <string>
#include <vector>

#include "providers/chat_records.hpp"

namespace corvane {

// "(the call has started)" when a system message holds "Speak in English."
// and a line feed; else the Italian, then the Spanish instruction; else the
// Romanian "(apelul a început)". Each instruction is looked for in every
// system message before the next one is tried.
std::string call_started_marker(const std::vector<ChatMessage>& messages);

}  // namespace corvane
