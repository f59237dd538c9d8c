/*
 * Reads after-call settings leniently, from the column text or from an already parsed value. The
 * text entry point only locates the after_call key and hands its value on. There the record reader
 * runs first and the legacy rules are merged second, from the raw value, because the record has no
 * member for them. Input that cannot be used ends in defaults, not in an error.
 */
#include "models/agent/after_call.hpp"

#include <algorithm>

namespace corvane {

using json::Default;
using json::field;

// Every member may be absent; `llm` alone takes null.
CORVANE_JSON_FIELDS(AfterCall, "AfterCall",
                    field<&AfterCall::enabled>("enabled", Default),
                    field<&AfterCall::llm>("llm", Default),
                    field<&AfterCall::instructions>("instructions", Default),
                    field<&AfterCall::mcp_servers>("mcp_servers", Default),
                    field<&AfterCall::run_on_tests>("run_on_tests", Default))
CORVANE_JSON_REGISTER(AfterCall);

namespace {

// A non-empty string member of an object, or nullptr.
const std::string* nonempty_string(const json::Value& obj, const char* key) {
  // The result points into obj, so it is valid only while obj lives unchanged.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  const auto& s = it->get_ref<const std::string&>();
  return s.empty() ? nullptr : &s;
}

// Older after-call settings held `rules`, each naming one MCP server and tool;
// they become links of the current list, after the links already stored.
void merge_legacy_rules(const json::Value& value, AfterCall& ac) {
  // The value may be of any type here, since merging also runs after the reader has refused it.
  if (!value.is_object()) return;
  auto rules = value.find("rules");
  if (rules == value.end() || !rules->is_array()) return;
  for (const json::Value& rule : *rules) {
    if (!rule.is_object()) continue;
    // Only an explicit false drops a rule; a missing or non-boolean enabled counts as on.
    if (auto en = rule.find("enabled"); en != rule.end() && en->is_boolean() && !en->get<bool>()) continue;
    auto action = rule.find("action");
    if (action == rule.end() || !action->is_object()) continue;
    auto kind = action->find("kind");
    if (kind == action->end() || !kind->is_string() || kind->get_ref<const std::string&>() != "mcp") continue;
    const std::string* server = nonempty_string(*action, "server_id");
    const std::string* tool = nonempty_string(*action, "tool");
    if (server == nullptr || tool == nullptr) continue;
    // Searched anew for each rule, because push_back may invalidate iterators. Rules (s1, a), (s1,
    // b), (s1, a) on an empty list give a single link s1 with tools a and b.
    auto link = std::find_if(ac.mcp_servers.begin(), ac.mcp_servers.end(),
                             [&](const AgentMcpServer& s) { return s.server_id == *server; });
    if (link == ac.mcp_servers.end()) {
      AgentMcpServer added;
      added.server_id = *server;
      added.allowed_tools.push_back(*tool);
      ac.mcp_servers.push_back(std::move(added));
    } else if (std::find(link->allowed_tools.begin(), link->allowed_tools.end(), *tool) ==
               link->allowed_tools.end()) {
      link->allowed_tools.push_back(*tool);
    }
  }
}

}  // namespace

AfterCall after_call_from_value(const json::Value& value) {
  Result<AfterCall> read = json::read_value<AfterCall>(value);
  // A refused value loses its regular members but keeps its rules, which are merged next. Merging
  // touches only mcp_servers, so enabled stays false unless the value itself turned it on.
  AfterCall ac = read.ok() ? std::move(read).value() : AfterCall{};
  merge_legacy_rules(value, ac);
  return ac;
}

AfterCall after_call_from_advanced_text(std::string_view advanced_text) {
  Result<json::Value> parsed = json::parse(advanced_text);
  // Empty text and valid JSON that is not an object, such as an array, both give the default.
  if (!parsed.ok() || !parsed->is_object()) return AfterCall{};
  auto it = parsed->find("after_call");
  if (it == parsed->end()) return AfterCall{};
  return after_call_from_value(*it);
}

}  // namespace corvane
