#pragma once
// The request body of one streamed Anthropic Messages call: the output
// limit (never under 4096), the effort setting for the model families that
// take it, the system text, the conversation as user and assistant turns of
// content blocks, and the tools.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/chat_records.hpp"
#include "providers/chat_turns.hpp"

namespace corvane {

inline constexpr std::uint32_t kAnthropicMinOutputTokens = 4096;

// "low" for the model ids that take the effort setting, none otherwise.
std::optional<std::string> anthropic_model_supports_effort(std::string_view model);

struct AnthropicConversation {
  std::string system;  // the system contents joined by a blank line
  ProviderTurns turns;
};
// The conversation as Anthropic turns: blank user messages dropped, an
// assistant turn this provider wrote sent back as it was, tool results as
// user turns, turns of one role merged, the call-started marker in front of
// a conversation the agent opened.
AnthropicConversation anthropic_messages_build(const std::vector<ChatMessage>& messages);

// {"description", "input_schema", "name"} per tool, in order.
json::Value anthropic_tools_json(const std::vector<LlmTool>& tools);

json::Value anthropic_request_body(const ChatRequest& request);

}  // namespace corvane
