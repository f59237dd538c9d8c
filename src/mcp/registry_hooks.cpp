#include "mcp/registry_hooks.hpp"

#include "mcp/store.hpp"

namespace corvane {

std::optional<McpServerSecrets> mcp_server_secrets_read(db::DbLock& db, const SecretVault& vault, const std::string& id) {
  auto row = db::db_mcp_server_get_locked(db, id);
  if (!row) return std::nullopt;
  auto resolved = mcp_resolve_secrets(vault, id, row->config);
  if (!resolved) return std::nullopt;
  McpServerSecrets out;
  out.headers = resolved->headers;
  out.env = resolved->env;
  out.bearer_token = resolved->bearer;
  for (const auto* list : {&row->config.headers, &row->config.env})
    for (const auto& entry : *list)
      if (entry.secret) out.secret_names.push_back(entry.name);
  return out;
}

void mcp_store_hooks_install(McpRegistry& registry) {
  McpClientHooks hooks;
  hooks.server_secrets = mcp_server_secrets_read;
  registry.set_client_hooks(std::move(hooks));
}

}  // namespace corvane
