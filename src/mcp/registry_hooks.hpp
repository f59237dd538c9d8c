#pragma once
// What the MCP store gives the connection registry: a stored server with its
// secrets read from the vault, for hiding them in texts.
#include <optional>
#include <string>

#include "mcp/registry.hpp"

namespace corvane {

// None when the server is missing or a secret cannot be read.
std::optional<McpServerSecrets> mcp_server_secrets_read(db::DbLock& db, const SecretVault& vault, const std::string& id);
// Installs the client's hooks: the stored servers' secrets, and the warm-up
// and tools-changed refresh as tasks of the service's runtime.
void mcp_store_hooks_install(McpRegistry& registry);

}  // namespace corvane
