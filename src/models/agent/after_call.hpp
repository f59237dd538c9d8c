#pragma once
// An agent's after-call settings. The agent store keeps them as the key
// `after_call` inside the `advanced` column; older rows hold a list of
// `rules` there instead, which reading converts into MCP server links.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "models/agent/mcp_records.hpp"
#include "models/stage.hpp"

namespace corvane {

struct AfterCall {
  bool enabled = false;
  std::optional<StageConfig> llm;  // none: no model of its own
  std::string instructions;
  std::vector<AgentMcpServer> mcp_servers;
  bool run_on_tests = false;
  friend bool operator==(const AfterCall&, const AfterCall&) = default;
};
CORVANE_JSON_RECORD(AfterCall);

// The after-call settings held in an `advanced` column text; the default
// when the text is not JSON or has no `after_call`. Never fails.
AfterCall after_call_from_advanced_text(std::string_view advanced_text);
// The after-call settings of an `after_call` value, with legacy `rules`
// merged in as MCP links. A value the reader refuses starts from the default.
AfterCall after_call_from_value(const json::Value& value);

}  // namespace corvane
