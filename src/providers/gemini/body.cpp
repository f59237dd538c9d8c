/*
 * Builds the JSON body of one Gemini request from a provider-neutral chat request. One pass over
 * the messages makes user and model turns and remembers tool-call names by id, so that later tool
 * results can carry the name of the call they answer; the system text goes to a field of its own.
 * Tools and generation settings are added only when they have content, so an unset option leaves
 * no key in the body.
 */
#include "providers/gemini/body.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "json/number.hpp"

namespace corvane {

namespace {

json::Value text_part(std::string text) { return json::Value{{"text", std::move(text)}}; }

// Rebuilds an assistant message that has no stored Gemini turn: text first, then the calls in
// order. A blank message without calls gives an empty list.
std::vector<json::Value> model_parts(const ChatMessage& m) {
  std::vector<json::Value> parts;
  if (!chat_text_blank(m.content)) parts.push_back(text_part(m.content));
  bool first = true;
  for (const auto& call : m.tool_calls) {
    json::Value part = json::Value::object();
    part["functionCall"] =
        json::Value{{"args", tool_arguments_object(call.arguments)}, {"id", call.id}, {"name", call.name}};
    if (first) part["thoughtSignature"] = std::string(kGeminiSkipSignature);
    first = false;
    parts.push_back(std::move(part));
  }
  return parts;
}

// The response is kept an object: {"ok":true} passes through as it is, while 42, an array or plain
// text is wrapped unparsed, as in {"result":"42"}.
json::Value tool_response(const std::string& content) {
  auto parsed = json::parse(content);
  if (parsed && parsed->is_object()) return std::move(parsed).value();
  return json::Value{{"result", content}};
}

// The model name without every leading "models/".
std::string_view bare_model(std::string_view model) {
  while (model.starts_with("models/")) model.remove_prefix(7);
  return model;
}

}  // namespace

GeminiConversation gemini_contents_build(const std::vector<ChatMessage>& messages) {
  ProviderTurns turns;
  // Filled as assistant messages go by, so a result finds its name only if its call came earlier
  // in the list; otherwise the name is sent empty. A repeated id takes the latest name.
  std::map<std::string, std::string> call_names;
  for (const auto& m : messages) {
    switch (m.role) {
      // Left out of the turns, because chat_system_text collects the system text from the same
      // list below.
      case ChatRole::system:
        break;
      case ChatRole::user:
        if (!chat_text_blank(m.content)) provider_turn_push(turns, "user", {text_part(m.content)});
        break;
      case ChatRole::assistant:
        // Recorded before the branch, so that results answering a replayed turn find their names
        // too.
        for (const auto& call : m.tool_calls) call_names[call.id] = call.name;
        // A stored turn wins over rebuilt parts: it goes back part for part, with any thought
        // signatures it holds.
        if (const json::Value* kept = replayed_turn(m, "gemini")) {
          provider_turn_push(turns, "model", std::vector<json::Value>(kept->begin(), kept->end()));
        } else {
          provider_turn_push(turns, "model", model_parts(m));
        }
        break;
      case ChatRole::tool: {
        const std::string id = m.tool_call_id.value_or("");
        auto name = call_names.find(id);
        json::Value part = json::Value::object();
        part["functionResponse"] = json::Value{{"id", id},
                                               {"name", name == call_names.end() ? std::string() : name->second},
                                               {"response", tool_response(m.content)}};
        provider_turn_push(turns, "user", {std::move(part)});
        break;
      }
    }
  }
  provider_turns_open_with_user(turns, text_part(call_started_marker(messages)));
  GeminiConversation out;
  if (SystemText system = chat_system_text(messages); system.present) {
    json::Value parts = json::Value::array();
    parts.push_back(text_part(std::move(system.text)));
    out.system_instruction = json::Value{{"parts", std::move(parts)}};
  }
  out.contents = gemini_contents_json(std::move(turns));
  return out;
}

// Edits a copy, and only at the top level: an empty "required" inside a nested schema stays.
std::optional<json::Value> gemini_parameters_schema(const json::Value& schema) {
  if (!schema.is_object()) return std::nullopt;
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object() || props->empty()) return std::nullopt;
  json::Value out = schema;
  if (auto req = out.find("required"); req != out.end() && req->is_array() && req->empty()) out.erase(req);
  return out;
}

json::Value gemini_tools_json(const std::vector<LlmTool>& tools) {
  json::Value out = json::Value::array();
  for (const auto& t : tools) {
    json::Value decl = json::Value::object();
    decl["description"] = t.description;
    decl["name"] = t.name;
    // A tool without usable parameters is still declared, just without the "parameters" key.
    if (auto params = gemini_parameters_schema(t.parameters)) decl["parameters"] = std::move(*params);
    out.push_back(std::move(decl));
  }
  return out;
}

json::Value gemini_tool_declarations(const std::vector<LlmTool>& tools) {
  json::Value out = json::Value::array();
  if (tools.empty()) return out;
  json::Value holder = json::Value::object();
  holder["functionDeclarations"] = gemini_tools_json(tools);
  out.push_back(std::move(holder));
  return out;
}

json::Value gemini_request_body(const ChatRequest& request) {
  GeminiConversation conv = gemini_contents_build(request.messages);
  json::Value body = json::Value::object();
  body["contents"] = std::move(conv.contents);
  if (conv.system_instruction) body["systemInstruction"] = std::move(*conv.system_instruction);
  if (json::Value tools = gemini_tool_declarations(request.tools); !tools.empty()) body["tools"] = std::move(tools);

  json::Value config = json::Value::object();
  // Raises small limits and leaves larger ones: 100 is sent as 2048, 4096 stays 4096. With no
  // limit in the request, none is sent.
  if (request.max_tokens) config["maxOutputTokens"] = std::max(*request.max_tokens, kGeminiMinOutputTokens);
  // A value that is not finite is written as null.
  if (request.temperature) config["temperature"] = json::f32_as_written(*request.temperature);
  // The prefix tests below need the bare name, as "models/gemini-3-x" would match neither of them.
  // Requests marked after_call go without the thinking setting.
  const std::string_view model = bare_model(request.model);
  if (!request.after_call && (model.starts_with("gemini-3") || model.starts_with("gemini-4"))) {
    config["thinkingConfig"] = json::Value{{"thinkingLevel", "LOW"}};
  }
  if (!config.empty()) body["generationConfig"] = std::move(config);
  return body;
}

}  // namespace corvane
