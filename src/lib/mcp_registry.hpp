#pragma once
// The MCP connection registry: at most one client connection per configured
// MCP server, shared by every call session, after-call run and command that
// needs that server's tools. One slot per server id, created on first use
// and kept until the server is deleted or replaced. The connection work
// itself (connect, list and call tools, refresh) belongs to the MCP client,
// which installs it here through McpClientHooks.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "db/lock.hpp"
#include "lib/app_state_handle.hpp"
#include "mcp/records.hpp"
#include "secrets/poison_mutex.hpp"
#include "secrets/vault.hpp"

namespace corvane {

struct McpServerSlot {
  // Serialises the work on one server (connect, list tools, call a tool).
  std::mutex work;
  // The MCP client's connection record and cached session data.
  std::shared_ptr<void> connection;
  std::atomic<bool> tools_stale{false};
  PoisonMutex status_mu;
  McpServerStatus status;
};
using McpSlotHandle = std::shared_ptr<McpServerSlot>;

// A stored server with its secrets filled in, as far as the secret
// collection needs it.
struct McpServerSecrets {
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> secret_names;  // names the configuration marks as secret
  std::optional<std::string> bearer_token;
};

class McpRegistry;

// What the MCP client gives the registry.
struct McpClientHooks {
  // The stored server with its secrets resolved; none when the server is
  // missing or its secrets cannot be filled in.
  std::function<std::optional<McpServerSecrets>(db::DbLock& db, const SecretVault& vault, const std::string& id)>
      server_secrets;
  // Connects when needed and reloads the tool list of the server.
  std::function<void(std::shared_ptr<McpRegistry> registry, const std::string& id)> refresh;
  // Reloads the server's configuration and refreshes its tool list.
  std::function<void(std::shared_ptr<McpRegistry> registry, const std::string& id)> reload;
};

class McpRegistry : public std::enable_shared_from_this<McpRegistry> {
 public:
  using StatusListener = std::function<void(const std::string& id, const McpServerStatus& status)>;

  McpRegistry(std::shared_ptr<db::DbLock> db, SecretVault vault) : db_(std::move(db)), vault_(std::move(vault)) {}

  const std::shared_ptr<db::DbLock>& db() const { return db_; }
  const SecretVault& vault() const { return vault_; }

  // The client's operations and the way background work is started.
  void set_client_hooks(McpClientHooks hooks);
  void set_spawner(TaskSpawner spawn);

  McpSlotHandle slot_get(const std::string& id);
  McpServerStatus status_get(const std::string& id);
  void slot_forget(const std::string& id);
  void refresh_spawn(const std::string& id);
  std::function<void()> tools_changed_listener(const std::string& id);
  std::vector<std::string> secret_values(const std::vector<std::string>& ids);

  void status_listener_install(StatusListener listener);
  std::optional<StatusListener> status_listener();

  struct TestAccess;

 private:
  McpClientHooks hooks_copy();
  void spawn(std::function<void()> job);

  std::shared_ptr<db::DbLock> db_;
  SecretVault vault_;
  std::mutex slots_mu_;
  std::map<std::string, McpSlotHandle> slots_;
  std::shared_mutex listener_mu_;
  std::optional<StatusListener> listener_;
  std::mutex hooks_mu_;
  McpClientHooks hooks_;
  TaskSpawner spawn_;
};

std::shared_ptr<McpRegistry> mcp_registry_new(std::shared_ptr<db::DbLock> db, SecretVault vault);
inline McpSlotHandle mcp_slot_get(McpRegistry& r, const std::string& id) { return r.slot_get(id); }
inline McpServerStatus mcp_server_status_get(McpRegistry& r, const std::string& id) { return r.status_get(id); }
inline void mcp_slot_forget(McpRegistry& r, const std::string& id) { r.slot_forget(id); }
inline void mcp_refresh_spawn(McpRegistry& r, const std::string& id) { r.refresh_spawn(id); }
inline std::function<void()> mcp_tools_changed_listener(McpRegistry& r, const std::string& id) {
  return r.tools_changed_listener(id);
}
inline std::vector<std::string> mcp_secret_values(McpRegistry& r, const std::vector<std::string>& ids) {
  return r.secret_values(ids);
}

// True when a header or variable of this name carries a secret.
bool mcp_is_secret_name(std::string_view name, const std::vector<std::string>& marked_secret);
// The secret values of one server, in finding order (not yet sorted). An
// empty value, and an empty remainder after "Bearer ", is never added.
std::vector<std::string> mcp_server_secret_values(const McpServerSecrets& server);

}  // namespace corvane
