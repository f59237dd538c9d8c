#pragma once
// Values of a call at a chosen local moment, for the prompt tests.
#include "engine/prompt_vars/prompt_vars.hpp"

namespace corvane::engine::testing {

// `weekday` 0 Monday; the date is 2025-01-13 + weekday (a Monday week).
inline PromptVars vars_at(unsigned hour, unsigned minute, std::uint8_t language = 0, unsigned weekday = 0) {
  PromptVars v;
  v.agent_name = "Ana";
  v.now = LocalMoment{2025, 1, 13 + weekday, hour, minute, weekday, "Europe/Bucharest"};
  v.language = language;
  return v;
}

}  // namespace corvane::engine::testing
