// agent_preview_texts: the agent's texts as a call would receive them at a
// chosen moment (or now), with the faults of their templates. Nothing is
// stored; it never answers with an error of its own.
#include "engine/prompt_vars/preview.hpp"
#include "app/commands/command_table.hpp"
#include "timezone/timezone.hpp"
#include "util/datetime.hpp"

namespace corvane {
namespace {

Result<commands::JsonText> cmd_agent_preview_texts(const App&, AgentInput agent, std::optional<std::int64_t> at_ms,
                                                    std::optional<std::string> caller_number) {
  return commands::JsonText{
      prompt_preview_write(engine::agent_preview_build(agent, at_ms, caller_number, timezone_current(), now_ms()))};
}

const commands::CommandRegistration reg_preview{"agent_preview_texts", &cmd_agent_preview_texts};

}  // namespace
}  // namespace corvane
