/*
 * Builds the JSON body of one Responses call from a chat request. System messages become the
 * instructions and the remaining turns become input items in their original order. An assistant
 * turn is replayed from its kept output items when replayed_turn finds some for this dialect, and
 * is otherwise rebuilt from its text and tool calls. The functions hold no state, so a caller can
 * build the body again with another effort or tool placement.
 */
#include "providers/openai_responses/body.hpp"

#include <algorithm>

#include "providers/chat_turns.hpp"
#include "providers/llm_stream_common.hpp"
#include "util/text.hpp"

namespace corvane {

using llm_stream::member;
using llm_stream::string_member;

namespace {

json::Value message_item(std::string_view role, std::string content) {
  return json::Value{{"content", std::move(content)}, {"role", std::string(role)}, {"type", "message"}};
}

// One kept output item as it is sent back.
json::Value replayed_item(const json::Value& item) {
  const auto type = string_member(item, "type");
  if (type == std::optional<std::string>("reasoning")) {
    // Everything but "status" goes back as received, including any encrypted content. With "store"
    // false the server keeps no copy, so the reasoning has to travel with the conversation.
    json::Value out = item;
    out.erase("status");
    return out;
  }
  if (type == std::optional<std::string>("message")) {
    std::string text;
    if (const json::Value* content = member(item, "content"); content && content->is_array()) {
      // The text parts are joined without a separator, so "Hel" and "lo" become "Hello"; parts
      // without a text are left out.
      for (const auto& part : *content) {
        if (auto t = string_member(part, "text")) text += *t;
      }
    }
    return message_item("assistant", std::move(text));
  }
  if (type == std::optional<std::string>("function_call")) {
    // Only the listed members are copied. A missing "arguments" becomes the string "{}", not an
    // object, because the interface carries arguments as JSON text.
    auto copied = [&](std::string_view key, json::Value fallback) {
      const json::Value* v = member(item, key);
      return v ? *v : fallback;
    };
    return json::Value{{"arguments", copied("arguments", "{}")},
                       {"call_id", copied("call_id", nullptr)},
                       {"name", copied("name", nullptr)},
                       {"type", "function_call"}};
  }
  return item;
}

}  // namespace

ResponsesInput responses_input_items(const ResponsesDialect& dialect, const std::vector<ChatMessage>& messages) {
  ResponsesInput out;
  out.instructions = chat_system_text(messages).text;
  for (const auto& m : messages) {
    switch (m.role) {
      case ChatRole::system:
        // Already part of the instructions, so sending it as an item would repeat it.
        break;
      case ChatRole::user:
        out.items.push_back(message_item("user", m.content));
        break;
      case ChatRole::tool:
        // The call_id ties this output to the function_call item with the same id, so both must
        // carry it unchanged.
        out.items.push_back(json::Value{
            {"call_id", m.tool_call_id.value_or("")}, {"output", m.content}, {"type", "function_call_output"}});
        break;
      case ChatRole::assistant:
        if (const json::Value* kept = replayed_turn(m, dialect.id)) {
          for (const auto& item : *kept) out.items.push_back(replayed_item(item));
          // Leaves the switch, so a replayed turn isn't rebuilt a second time below.
          break;
        }
        // A turn with text and two calls gives three items, text first; a turn with calls only
        // gives no empty message.
        if (!m.content.empty()) out.items.push_back(message_item("assistant", m.content));
        for (const auto& call : m.tool_calls) {
          out.items.push_back(json::Value{{"arguments", chat_text_blank(call.arguments) ? "{}" : call.arguments},
                                          {"call_id", call.id},
                                          {"name", call.name},
                                          {"type", "function_call"}});
        }
        break;
    }
  }
  return out;
}

json::Value responses_tools(const std::vector<LlmTool>& tools) {
  json::Value out = json::Value::array();
  for (const auto& t : tools) {
    out.push_back(json::Value{{"description", t.description},
                              {"name", t.name},
                              {"parameters", t.parameters},
                              {"strict", false},
                              {"type", "function"}});
  }
  return out;
}

std::optional<std::string> responses_default_effort(std::string_view model) {
  const std::string id = util::ascii_lower(model);
  // The narrower prefixes must be tested before "gpt-6": "gpt-6.1-terra" gets "none" here, while
  // plain "gpt-6.1" falls through to "low".
  if (id.starts_with("gpt-6-luna") || id.starts_with("gpt-6.1-terra")) return "none";
  if (id.starts_with("gpt-6")) return "low";
  if (id.starts_with("gpt-5")) return "minimal";
  if (id.starts_with("o3") || id.starts_with("o4")) return "low";
  return std::nullopt;
}

json::Value responses_request_body(const ResponsesDialect& dialect, std::string_view model,
                                   const ChatRequest& request, const std::optional<std::string>& effort,
                                   bool tools_in_input) {
  ResponsesInput input = responses_input_items(dialect, request.messages);
  const bool has_tools = !request.tools.empty();
  if (tools_in_input && has_tools) {
    // Placed in front so that the tools are declared before any turn that calls them. This has to
    // happen before the items are moved into the body.
    input.items.insert(input.items.begin(), json::Value{{"role", "developer"},
                                                        {"tools", responses_tools(request.tools)},
                                                        {"type", "additional_tools"}});
  }
  json::Value body = json::Value::object();
  body["model"] = std::string(model);
  body["input"] = std::move(input.items);
  body["stream"] = true;
  body["store"] = false;
  if (!input.instructions.empty()) body["instructions"] = std::move(input.instructions);
  if (has_tools && !tools_in_input) body["tools"] = responses_tools(request.tools);
  // Sent for both placements of the tools, and left out when there are none.
  if (has_tools) body["tool_choice"] = "auto";
  if (request.max_tokens && !dialect.omit_max_output_tokens) {
    // Raises small limits to the minimum: 5 becomes 16, 200 stays 200.
    body["max_output_tokens"] = std::max(*request.max_tokens, kResponsesMinOutputTokens);
  }
  // An effort of "none" is still a value and sends both members; only a missing effort leaves them
  // out.
  if (effort) {
    body["reasoning"] = json::Value{{"effort", *effort}};
    body["include"] = json::Value::array({"reasoning.encrypted_content"});
  }
  return body;
}

}  // namespace corvane
