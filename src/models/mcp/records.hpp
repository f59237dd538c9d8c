#pragma once
// The live side of an MCP server as the interface sees it: its state, the
// agents that link it, the flattened server view and the `mcp:status` event.
// All of them are written, never read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/phrase.hpp"
#include "json/record.hpp"
#include "models/agent/mcp_records.hpp"
#include "models/enums.hpp"

namespace corvane {

enum class McpServerState { idle, connecting, connected, error, disabled };
CORVANE_JSON_ENUM(McpServerState, "idle", "connecting", "connected", "error", "disabled")

struct McpServerStatus {
  McpServerState state = McpServerState::idle;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  std::optional<std::string> protocol;
  std::optional<std::string> server_name;
  // `sse` for an `http` server reached through the older transport.
  std::optional<McpTransport> transport_used;
  std::optional<std::int64_t> since;
  // `error` unworded; reads word it again in the current language.
  std::optional<i18n::Phrase> error_phrase;
  bool operator==(const McpServerStatus&) const = default;
};
CORVANE_JSON_RECORD(McpServerStatus);

struct McpServerUse {
  std::string agent_id;
  std::string agent_name;
  std::uint32_t allowed = 0;  // distinct tool names the agent's links allow
  bool operator==(const McpServerUse&) const = default;
};
CORVANE_JSON_RECORD(McpServerUse);

// One server as listed: the row's columns with the stored (masked)
// configuration's twelve fields at the top level.
struct McpServerView {
  std::string id;
  std::string prefix;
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
  std::vector<McpToolInfo> tools;
  std::optional<std::int64_t> tools_at;
  McpServerStatus status;
  std::vector<McpServerUse> used_by;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const McpServerView&) const = default;
};
CORVANE_JSON_RECORD(McpServerView);

// The view's configuration fields filled from a configuration.
void mcp_view_set_config(McpServerView& view, const McpServerConfig& config);

struct McpStatusEvent {
  std::string server_id;
  McpServerStatus status;
  std::uint32_t tools_count = 0;
  bool operator==(const McpStatusEvent&) const = default;
};
CORVANE_JSON_RECORD(McpStatusEvent);

}  // namespace corvane
