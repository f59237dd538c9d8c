#pragma once
// The system prompt of a call, section by section, the call-started marker
// the language-model clients put in front of a conversation the agent
// opened, the speech-recognition hints, and the opening-line request.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/agent/agent_input.hpp"
#include "providers/chat_records.hpp"
#include "providers/chat_turns.hpp"

namespace corvane::engine {

// What the session adds to a system prompt besides the agent and the tools.
struct PromptExtras {
  std::string prompt_vars;             // the call's prompt-variables block
  std::vector<std::uint8_t> languages;  // the languages the call may switch between
  std::optional<std::string> opening_line;
  std::optional<std::string> caller_memory;
};

// The tools offered, as the prompt reads them.
struct PromptTools {
  std::vector<LlmTool> tools;
  bool has_external = false;  // at least one MCP tool
  bool offers(std::string_view name) const;
};

// The system prompt for the agent (its language, automatic read as Romanian,
// picks every fixed text), the business's pre-call context text, the tools
// and the extras.
std::string system_prompt_build(const AgentInput& agent, const std::optional<std::string>& pre_call_context,
                                const PromptTools& tools, const PromptExtras& extras);

// The opening user line of a conversation lives beside the request bodies
// that send it.
using corvane::call_started_marker;

// Speech-recognition hints: a context text within 346 characters and
// weighted terms. `places` finds place names in a text within a budget (the
// gazetteer); none leaves places out.
struct SttContext {
  std::string text;
  std::vector<std::pair<std::string, float>> terms;
};
using PlaceFinder = std::function<std::vector<std::string>(std::string_view text, std::size_t budget)>;
SttContext stt_context_build(const AgentInput& agent, bool place_lookup, const PlaceFinder& places);

// The two messages that ask the model for the agent's opening line: the
// system prompt and the instruction in the call language.
std::vector<ChatMessage> opening_prompt_build(std::string system_prompt, std::uint8_t language_index);

// The language byte of a stored agent language (automatic as Romanian).
std::uint8_t prompt_text_language(AgentLanguage language);

}  // namespace corvane::engine
