#pragma once
// The chat-completions request of the OpenAI-compatible client (groq,
// deepseek and local servers): model, conversation, tools and the limits
// each server understands.
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "providers/chat_records.hpp"

namespace corvane {

json::Value openai_chat_body(std::string_view provider_id, std::string_view model, const ChatRequest& request);
json::Value openai_chat_messages_json(std::string_view provider_id, const std::vector<ChatMessage>& messages);
json::Value openai_chat_tools_json(const std::vector<LlmTool>& tools);

}  // namespace corvane
