/*
 * Turns a ChatRequest into the JSON body of a streaming chat-completions call. openai_chat_body
 * sets the top-level members and has the messages and tools converted by the other two public
 * functions; the provider id decides which optional members are sent and under which name. No
 * state is kept, so the client can change the request and build the body again, as
 * openai_chat_recovery does.
 */
#include "providers/openai/chat_body.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

#include "util/text.hpp"

namespace corvane {

namespace {

const char* role_word(ChatRole r) {
  switch (r) {
    case ChatRole::system: return "system";
    case ChatRole::user: return "user";
    case ChatRole::assistant: return "assistant";
    case ChatRole::tool: return "tool";
  }
  // A value the switch doesn't list is sent as "user".
  return "user";
}

// DeepSeek wants its own reasoning of an earlier turn back, and nobody else's.
std::optional<std::string> deepseek_reasoning(std::string_view provider_id, const ChatMessage& m) {
  if (provider_id != "deepseek" || !m.provider_state || m.provider_state->provider != "deepseek") return std::nullopt;
  const auto& data = m.provider_state->data;
  if (!data.is_object()) return std::nullopt;
  auto it = data.find("reasoning_content");
  // Empty reasoning counts as none, so the member is left out rather than sent empty.
  if (it == data.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// The float as the number it was written as (0.7, not 0.699999988079071).
double float_as_written(float f) {
  char buf[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same float, and
  // strtod turns that text into the nearest double. One byte of the buffer is held back for the
  // terminator strtod needs.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, f);
  if (ec != std::errc()) return f;
  *end = '\0';
  return std::strtod(buf, nullptr);
}

}  // namespace

json::Value openai_chat_messages_json(std::string_view provider_id, const std::vector<ChatMessage>& messages) {
  json::Value out = json::Value::array();
  for (const auto& m : messages) {
    json::Value o = json::Value::object();
    o["role"] = role_word(m.role);
    switch (m.role) {
      case ChatRole::system:
      case ChatRole::user:
        o["content"] = m.content;
        break;
      case ChatRole::assistant: {
        // A turn made only of tool calls has null content; a turn with neither text nor calls
        // keeps the empty string.
        if (m.content.empty() && !m.tool_calls.empty()) o["content"] = nullptr;
        else o["content"] = m.content;
        if (auto r = deepseek_reasoning(provider_id, m)) o["reasoning_content"] = std::move(*r);
        if (!m.tool_calls.empty()) {
          json::Value calls = json::Value::array();
          for (const auto& c : m.tool_calls) {
            // Blank arguments, as from a call without parameters, become "{}" so that the field
            // still holds a JSON object. Other text goes out unchanged, not checked as JSON.
            const bool blank = util::trim(c.arguments).empty();
            calls.push_back({{"id", c.id},
                             {"type", "function"},
                             {"function", {{"name", c.name}, {"arguments", blank ? std::string("{}") : c.arguments}}}});
          }
          o["tool_calls"] = std::move(calls);
        }
        break;
      }
      case ChatRole::tool:
        o["tool_call_id"] = m.tool_call_id.value_or("");
        o["content"] = m.content;
        break;
    }
    out.push_back(std::move(o));
  }
  return out;
}

json::Value openai_chat_tools_json(const std::vector<LlmTool>& tools) {
  json::Value out = json::Value::array();
  for (const auto& t : tools) {
    out.push_back({{"type", "function"},
                   {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
  }
  return out;
}

json::Value openai_chat_body(std::string_view provider_id, std::string_view model, const ChatRequest& request) {
  const bool local = provider_id == "local_openai";
  const bool deepseek = provider_id == "deepseek";
  json::Value body = json::Value::object();
  body["model"] = std::string(model);
  body["messages"] = openai_chat_messages_json(provider_id, request.messages);
  body["stream"] = true;
  // Asks for token counts in the stream; read_usage in chat_stream.cpp picks them up.
  body["stream_options"] = {{"include_usage", true}};
  if (!request.tools.empty()) {
    body["tools"] = openai_chat_tools_json(request.tools);
    body["tool_choice"] = "auto";
  }
  // The same limit goes out as "max_tokens" to deepseek and local servers and as
  // "max_completion_tokens" to the others, such as groq.
  if (request.max_tokens) body[(deepseek || local) ? "max_tokens" : "max_completion_tokens"] = *request.max_tokens;
  // A temperature set for any other provider is dropped without notice.
  if (local && request.temperature) body["temperature"] = float_as_written(*request.temperature);
  if (deepseek) body["thinking"] = {{"type", "disabled"}};
  // Not every local server accepts this member; openai_chat_recovery takes it out again when the
  // error mentions reasoning.
  if (local) body["reasoning_effort"] = "none";
  return body;
}

}  // namespace corvane
