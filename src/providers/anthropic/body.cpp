/*
 * Turns a ChatRequest into the JSON body of a streamed Messages call. anthropic_request_body first
 * has anthropic_messages_build split the chat into a system text and a list of turns, then moves
 * both into the body and adds the limit, effort setting and tools. System messages add no turn of
 * their own, since their text travels in the separate system member.
 */
#include "providers/anthropic/body.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace corvane {

namespace {

json::Value text_block(std::string text) { return json::Value{{"text", std::move(text)}, {"type", "text"}}; }

// Text comes before the tool calls, which keep their order. Blank text yields no block, so a
// message that only calls tools becomes tool_use blocks alone.
std::vector<json::Value> assistant_blocks(const ChatMessage& m) {
  std::vector<json::Value> blocks;
  if (!chat_text_blank(m.content)) blocks.push_back(text_block(m.content));
  for (const auto& call : m.tool_calls) {
    blocks.push_back(json::Value{{"id", call.id},
                                 {"input", tool_arguments_object(call.arguments)},
                                 {"name", call.name},
                                 {"type", "tool_use"}});
  }
  return blocks;
}

}  // namespace

std::optional<std::string> anthropic_model_supports_effort(std::string_view model) {
  const std::string id = util::ascii_lower(model);
  static constexpr std::string_view kFamilies[] = {"-5", "opus-4-6", "opus-4-7", "opus-4-8", "sonnet-4-6"};
  const bool family = std::any_of(std::begin(kFamilies), std::end(kFamilies),
                                  [&](std::string_view f) { return id.find(f) != std::string::npos; });
  // The "-5" entry also matches ids ending in "-4-5", so those are ruled out here:
  // "claude-sonnet-4-5" contains "-5" but returns none, while "claude-opus-4-6" returns "low".
  if (!family || id.find("-4-5") != std::string::npos) return std::nullopt;
  return "low";
}

AnthropicConversation anthropic_messages_build(const std::vector<ChatMessage>& messages) {
  AnthropicConversation out;
  out.system = chat_system_text(messages).text;
  for (const auto& m : messages) {
    switch (m.role) {
      case ChatRole::system:
        break;
      case ChatRole::user:
        if (!chat_text_blank(m.content)) provider_turn_push(out.turns, "user", {text_block(m.content)});
        break;
      case ChatRole::assistant:
        // A turn kept from this provider is copied block for block; otherwise the blocks are
        // rebuilt from the message's text and tool calls.
        if (const json::Value* kept = replayed_turn(m, "anthropic")) {
          provider_turn_push(out.turns, "assistant", std::vector<json::Value>(kept->begin(), kept->end()));
        } else {
          provider_turn_push(out.turns, "assistant", assistant_blocks(m));
        }
        break;
      case ChatRole::tool:
        // tool_use_id has to repeat the id of the tool_use block it answers. Unlike user text, a
        // blank result is still sent.
        provider_turn_push(out.turns, "user",
                           {json::Value{{"content", m.content},
                                        {"tool_use_id", m.tool_call_id.value_or("")},
                                        {"type", "tool_result"}}});
        break;
    }
  }
  // Done after the loop, because dropped blank user messages can change which turn comes first.
  provider_turns_open_with_user(out.turns, text_block(call_started_marker(messages)));
  return out;
}

json::Value anthropic_tools_json(const std::vector<LlmTool>& tools) {
  json::Value out = json::Value::array();
  for (const auto& t : tools) {
    out.push_back(json::Value{{"description", t.description}, {"input_schema", t.parameters}, {"name", t.name}});
  }
  return out;
}

json::Value anthropic_request_body(const ChatRequest& request) {
  AnthropicConversation conv = anthropic_messages_build(request.messages);
  json::Value body = json::Value::object();
  // An unset limit reads as 0 and gives 4096; 1000 also gives 4096, while 8000 stays 8000.
  body["max_tokens"] = std::max(request.max_tokens.value_or(0), kAnthropicMinOutputTokens);
  body["messages"] = anthropic_messages_json(std::move(conv.turns));
  body["model"] = request.model;
  if (anthropic_model_supports_effort(request.model)) {
    // Only the presence of a value from anthropic_model_supports_effort counts here; the level
    // itself depends on after_call.
    body["output_config"] = json::Value{{"effort", request.after_call ? "medium" : "low"}};
  }
  body["stream"] = true;
  if (!conv.system.empty()) body["system"] = std::move(conv.system);
  if (!request.tools.empty()) body["tools"] = anthropic_tools_json(request.tools);
  return body;
}

}  // namespace corvane
