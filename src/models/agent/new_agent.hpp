#pragma once
// A new agent as the editor first receives it: the built-in texts of its
// language and every other member at its new-agent default.
#include <cstdint>
#include <string>
#include <string_view>

#include "models/agent/agent_input.hpp"

namespace corvane {

// The built-in greeting and goodbye of each agent language (0 ro, 1 en,
// 2 it, 3 es; anything else reads as Romanian). With the filler lists of
// advanced.hpp they are the one table that new agents are filled from and
// that calls recognise as untouched built-in texts.
std::string_view builtin_default_greeting(std::uint8_t lang);
std::string_view builtin_goodbye(std::uint8_t lang);

// What every member of a stored or received agent's `advanced` is when left
// out: the member defaults of the record.
AgentAdvanced agent_advanced_default();

// 0 ro, 1 en, 2 it, 3 es: the index of an agent language's built-in texts
// (`auto` reads the Romanian ones).
std::uint8_t agent_language_text_index(AgentLanguage language);

// Name and stages as given; greeting, goodbye and filler lists of the
// language; place lookup only for Romanian; the opening generated.
AgentInput new_agent_input(std::string name, StageConfig stt, StageConfig llm, StageConfig tts,
                           AgentLanguage language);

}  // namespace corvane
