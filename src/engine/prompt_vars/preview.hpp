#pragma once
// The preview of an agent's texts while it is edited: the prompt, first
// message and goodbye message rendered for a moment and a caller, with the
// faults of their templates and of the greeting thresholds.
#include <cstdint>
#include <optional>
#include <string>

#include "models/agent/agent_input.hpp"
#include "models/results/prompt_issues.hpp"
#include "timezone/timezone.hpp"

namespace corvane::engine {

// `zone` is the application time zone, `now_ms` the current time (used when
// `at_ms` is absent or outside the dates the calendar covers).
PromptIssues agent_preview_build(const AgentInput& agent, std::optional<std::int64_t> at_ms,
                                 const std::optional<std::string>& caller_number, const AppTimeZone& zone,
                                 std::int64_t now_ms);

}  // namespace corvane::engine
