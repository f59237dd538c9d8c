#pragma once
// The provider-neutral conversation a language model is asked to continue:
// messages with their roles, the tool calls an assistant turn made, the tools
// on offer, and the opaque state a provider wants back on its next turn.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace corvane {

// Role of a message in the conversation sent to the model.
enum class ChatRole : std::uint8_t { system = 0, user = 1, assistant = 2, tool = 3 };

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // the JSON text as the model streamed it
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct LlmTool {
  std::string name;
  std::string description;
  json::Value parameters;  // JSON Schema of the arguments
  friend bool operator==(const LlmTool&, const LlmTool&) = default;
};

// What the provider that wrote an assistant turn keeps for itself; read back
// only by a client of the same provider id.
struct ProviderState {
  std::string provider;
  json::Value data;
  friend bool operator==(const ProviderState&, const ProviderState&) = default;
};

struct ChatMessage {
  ChatRole role = ChatRole::user;
  std::string content;
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> tool_call_id;
  std::optional<ProviderState> provider_state;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatRequest {
  std::string model;  // may be empty: the OpenAI-compatible client then picks one
  std::vector<ChatMessage> messages;
  std::vector<LlmTool> tools;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;
  bool after_call = false;  // after-call processing: needs its tools, thinks harder
};

}  // namespace corvane
