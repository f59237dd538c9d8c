#pragma once
// The stored MCP servers (table `mcp_servers`): the configuration the user
// gave a server (secrets masked), its tool-name prefix and the tool list of
// its last listing; and the agents' links to them. The caller holds the
// database lock; the db_..._locked readers take it themselves.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "db/sqlite.hpp"
#include "models/mcp/records.hpp"
#include "models/agent/mcp_records.hpp"

namespace corvane::db {

struct McpServerRow {
  std::string id;
  std::string prefix;
  McpServerConfig config;
  std::vector<McpToolInfo> tools;
  std::optional<std::int64_t> tools_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// Server id -> the agents that link it, in agent order.
using McpUsesMap = std::map<std::string, std::vector<McpServerUse>>;

// A row selected with the shared column list; a `config` or `tools` text
// that does not read as its record is a database error.
Result<McpServerRow> mcp_server_from_row(const Row& row);
Result<McpServerRow> mcp_server_get(Connection& conn, std::string_view id);
// Oldest first.
Result<std::vector<McpServerRow>> mcp_server_rows(Connection& conn);
// A new row with a prefix no stored server has, no tools yet.
Result<McpServerRow> mcp_server_insert(Connection& conn, const std::string& id, const McpServerConfig& config);
// Rewrites only the configuration; `not_found` for an unknown id.
Result<McpServerRow> mcp_server_save_config(Connection& conn, std::string_view id, const McpServerConfig& config);
// Rewrites only the tool list and its time; an unknown id changes nothing.
Status mcp_server_save_tools(Connection& conn, std::string_view id, const std::vector<McpToolInfo>& tools);
// Removes the server's links from every agent, then the row; the ids of the
// agents changed. Run it inside one transaction: a failure must roll back.
Result<std::vector<std::string>> mcp_server_delete_unlink(Connection& conn, std::string_view id);
Result<McpUsesMap> mcp_server_uses(Connection& conn);

Result<McpServerRow> db_mcp_server_get_locked(DbLock& lock, const std::string& id);
Result<McpServerRow> db_mcp_server_get_locked_str(DbLock& lock, std::string_view id);

}  // namespace corvane::db
