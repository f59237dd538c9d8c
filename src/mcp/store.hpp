#pragma once
// The saved side of an MCP server: checking a configuration, asking before a
// new or changed local command may run, keeping every secret value (Bearer
// token, secret headers and variables) in the vault with only its mask in
// the database and the interface, reading them back for a connection, and
// the server views the interface lists. Row operations: db/mcp_servers.hpp.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/mcp_servers.hpp"
#include "base/result.hpp"
#include "models/mcp/records.hpp"
#include "secrets/vault.hpp"

namespace corvane {

std::string mcp_env_secret_key(std::string_view server_id, std::string_view name);
std::string mcp_header_secret_key(std::string_view server_id, std::string_view name);

// A configuration ready for connecting: secrets read from the vault.
struct McpResolvedConfig {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // http and sse only
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // stdio only
  std::optional<std::string> bearer;                     // http and sse only
  std::optional<std::string> cwd;
  McpTransport transport = McpTransport::http;
  bool operator==(const McpResolvedConfig&) const = default;
};

// The resolved form as JSON, secrets in clear: headers and variables as
// [name, value] pairs, `bearer` and `cwd` null when absent.
json::Value mcp_resolved_config_json(const McpResolvedConfig& config);

// Trimmed, checked and clamped; the first failing check's error record.
Result<McpServerConfig> mcp_server_validate(McpServerConfig config);
// Writes new secret values to the vault and puts their masks in `config`;
// keeps masked values whose secret is stored, moves a renamed entry's
// secret, removes secrets the configuration no longer holds.
Status mcp_server_masked(const SecretVault& vault, std::string_view server_id, const McpServerConfig* stored,
                         McpServerConfig& config);
// `server_id` absent: a configuration under test that was never saved.
Result<McpResolvedConfig> mcp_resolve_secrets(const SecretVault& vault, const std::optional<std::string>& server_id,
                                              const McpServerConfig& config);
Status mcp_server_secrets_delete(const SecretVault& vault, std::string_view server_id, const McpServerConfig& config);
// 24 hex digits that change with anything a live connection depends on.
std::string mcp_config_fingerprint(const McpResolvedConfig& config, std::uint32_t timeout_ms);
// Surrounding space, a leading "Bearer " and wrapping quotes removed, repeated.
std::string bearer_token_normalize(std::string_view token);

bool mcp_command_needs_confirmation(const McpServerConfig* stored, const McpServerConfig& config);
// An imported server whose command line was not confirmed here yet
// (listed in mcp.unconfirmed): its stored command counts as new.
Result<bool> mcp_server_unconfirmed(db::DbLock& db, const std::string& server_id);
AppError mcp_confirm_command_text(const McpServerConfig& config);
// The command and its arguments as a person reads them, an argument that is
// empty or holds white space in double quotes.
std::string mcp_command_line_display(const McpServerConfig& config);

McpServerView mcp_server_view(const std::optional<McpServerStatus>& live_status,
                              const std::optional<std::vector<McpToolInfo>>& live_tools, const db::McpServerRow& row,
                              const db::McpUsesMap& uses);

// The MCP service's state of a server, when it holds one.
using McpLiveStatus = std::function<std::optional<McpServerStatus>(const std::string& server_id)>;
// The MCP service's tools of a server as last listed, when it holds them.
using McpLiveTools = std::function<std::optional<std::vector<McpToolInfo>>(const std::string& server_id)>;

struct McpSaveResult {
  McpServerView view;
  bool changed = false;
};
// The save command's body, up to the saved server's view.
Result<McpSaveResult> mcp_server_persist(db::DbLock& db, const SecretVault& vault,
                                         const std::optional<std::string>& server_id, McpServerConfig config,
                                         bool confirm_command, const McpLiveStatus& live_status = {});
// One stored server's view: its row and the agents that link it, read
// together.
Result<McpServerView> mcp_server_view_read(db::DbLock& db, const std::string& server_id,
                                           const McpLiveStatus& live_status = {},
                                           const McpLiveTools& live_tools = {});

}  // namespace corvane
