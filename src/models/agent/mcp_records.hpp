#pragma once
// MCP servers as the user configures them, the tools a server offered at its
// last listing, and an agent's link to a server.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/agent/tool_def.hpp"
#include "models/enums.hpp"

namespace corvane {

// An environment variable or header of a server; a secret one holds its mask
// form once saved. Same shape and rules as a tool header, its own name in errors.
struct McpKeyValue {
  std::string name;
  std::string value;
  bool secret = false;
  friend bool operator==(const McpKeyValue&, const McpKeyValue&) = default;
};
CORVANE_JSON_RECORD(McpKeyValue);

struct McpServerConfig {
  std::string name;
  McpTransport transport = McpTransport::http;
  std::string url;
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::vector<McpKeyValue> env;
  McpAuthKind auth = McpAuthKind::none;
  std::string bearer_token;
  std::vector<McpKeyValue> headers;
  std::uint32_t timeout_ms = 8000;
  bool enabled = true;
  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};
CORVANE_JSON_RECORD(McpServerConfig);

struct McpToolParam {
  std::string name;
  std::string type;  // the JSON Schema type as the server gave it
  std::string description;
  bool required = false;
  friend bool operator==(const McpToolParam&, const McpToolParam&) = default;
};
CORVANE_JSON_RECORD(McpToolParam);

struct McpToolInfo {
  std::string name;
  std::optional<std::string> title;
  std::string description;
  std::string llm_name;
  std::vector<McpToolParam> params;
  std::string schema_json;
  std::optional<bool> read_only;
  std::optional<bool> destructive;
  std::optional<bool> idempotent;
  std::optional<bool> open_world;
  friend bool operator==(const McpToolInfo&, const McpToolInfo&) = default;
};
CORVANE_JSON_RECORD(McpToolInfo);

// The answer of a test of a server configuration (written, never read).
struct McpTestResult {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  std::vector<McpToolInfo> tools;
  std::optional<std::string> server_name;
  std::optional<std::string> protocol;
  std::optional<McpTransport> transport_used;
  std::uint32_t elapsed_ms = 0;
  friend bool operator==(const McpTestResult&, const McpTestResult&) = default;
};
CORVANE_JSON_RECORD(McpTestResult);

// The failure form: no tools, the error's message and code, the whole
// milliseconds from `start` to `now` (the caller's clock).
McpTestResult mcp_test_failure_result(std::chrono::steady_clock::time_point start,
                                      std::chrono::steady_clock::time_point now, std::string message,
                                      std::string code);

struct AgentMcpServer {
  std::string server_id;
  bool enabled = true;
  std::vector<std::string> allowed_tools;
  ToolPreamble preamble;
  friend bool operator==(const AgentMcpServer&, const AgentMcpServer&) = default;
};
CORVANE_JSON_RECORD(AgentMcpServer);

}  // namespace corvane
