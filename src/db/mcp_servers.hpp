#pragma once
// Reading the stored MCP servers (table `mcp_servers`): the configuration
// the user gave a server and the tool list of its last listing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "models/agent/mcp_records.hpp"

namespace corvane::db {

struct McpServerRow {
  std::string id;
  std::string prefix;
  McpServerConfig config;
  std::vector<McpToolInfo> tools;
  std::optional<std::int64_t> tools_at;
};

// The stored server of the id on the locked connection; `not_found` when
// there is none; a configuration that does not read is its reading error.
Result<McpServerRow> db_mcp_server_get_locked_str(Connection& conn, std::string_view id);

}  // namespace corvane::db
