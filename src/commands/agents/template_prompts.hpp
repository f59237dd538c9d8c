#pragma once
// The ready instructions of each agent template in each agent language.
#include <cstdint>
#include <string_view>

#include "models/enums.hpp"

namespace corvane {

// Language 0 ro, 1 en, 2 it, 3 es; anything else reads as Romanian.
std::string_view template_prompt(AgentTemplateId id, std::uint8_t language);

}  // namespace corvane
