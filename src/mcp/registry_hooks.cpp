/*
 * Connects the registry to the server store, the vault and the background tasks. The secrets hook
 * reads the stored row, resolves its secrets and gives none if either step fails. The refresh and
 * reload hooks each start a detached task on the registry's runtime.
 */
#include "mcp/registry_hooks.hpp"

#include "mcp/service.hpp"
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
  // The marks come from the stored row, not the resolved values; mcp_is_secret_name needs them for
  // names such as X-Custom that its own rules miss.
  for (const auto* list : {&row->config.headers, &row->config.env})
    for (const auto& entry : *list)
      if (entry.secret) out.secret_names.push_back(entry.name);
  return out;
}

namespace {
// A background task of the service on its runtime; none before the service
// is installed in a program.
template <class Task>
void spawn_on_runtime(const std::shared_ptr<McpRegistry>& registry, const std::string& id, Task task) {
  // With no registry or runtime the task is dropped, not queued for later.
  runtime::Runtime* rt = registry ? registry->runtime() : nullptr;
  if (rt) rt->spawn(task(registry, id)).detach();
}
}  // namespace

void mcp_store_hooks_install(McpRegistry& registry) {
  McpClientHooks hooks;
  hooks.server_secrets = mcp_server_secrets_read;
  hooks.refresh = [](std::shared_ptr<McpRegistry> r, const std::string& id) {
    spawn_on_runtime(r, id, mcp_session_warmup_task);
  };
  hooks.reload = [](std::shared_ptr<McpRegistry> r, const std::string& id) {
    spawn_on_runtime(r, id, mcp_tools_changed_task);
  };
  registry.set_client_hooks(std::move(hooks));
}

}  // namespace corvane
