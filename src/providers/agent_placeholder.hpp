#pragma once
// The agent that loose columns are laid over where no whole agent exists.
#include <string>

#include "models/agent/agent_input.hpp"

namespace corvane {

// A Romanian new agent of that name on the three fallback stages.
AgentInput agent_input_placeholder(std::string name);

}  // namespace corvane
