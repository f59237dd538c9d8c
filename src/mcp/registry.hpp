#pragma once
// The MCP connection registry: at most one client connection per configured
// MCP server, shared by every call session, after-call run and command that
// needs that server's tools. One slot per server id, created on first use
// and kept until the server is deleted or replaced. The connection work
// itself (connect, list and call tools, refresh) belongs to the MCP client,
// which installs it here through McpClientHooks.
#include <atomic>
#include <chrono>
#include <cstdint>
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
#include "base/app_error.hpp"
#include "runtime/task_spawner.hpp"
#include "models/mcp/records.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"
#include "runtime/poison_mutex.hpp"
#include "secrets/vault.hpp"

namespace corvane {

class McpConnection;
struct McpKnownConfig;
enum class McpEra : std::uint8_t;  // mcp/session.hpp

// The protocol era a server answered with, and the fingerprint of the
// configuration it answered for: a reconnect with it skips the probe.
struct McpEraSeen {
  std::string fingerprint;
  McpEra era{};
};

// The live session of a server and the fingerprint of the configuration it
// was opened with. Users get copies of `conn`; the session stays here.
struct McpLiveSession {
  std::string fingerprint;
  std::shared_ptr<McpConnection> conn;
};

// The last failed connect and the pause that follows it.
struct McpRetryState {
  std::optional<AppError> last_error;
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  std::uint32_t failures = 0;
};

// The live state of one server. The session slot is held across a whole
// connect; the other locks only for a copy or an assignment.
struct McpServerEntry {
  runtime::AsyncMutex session_mu;
  std::optional<McpLiveSession> session;  // guarded by session_mu
  std::optional<McpEraSeen> era_seen;     // guarded by session_mu
  PoisonMutex retry_mu;
  McpRetryState retry;
  PoisonMutex status_mu;
  McpServerStatus status;
  PoisonMutex tools_mu;
  std::optional<std::vector<McpToolInfo>> tools;  // the last successful listing
  // Set when the server announced a new tool list not yet listed again.
  std::atomic<bool> tools_changed{false};
  // The server's row and resolved configuration as read for its last
  // session; valid while no server row was written after that read.
  PoisonMutex known_mu;
  std::shared_ptr<const McpKnownConfig> known;
};
using McpEntryHandle = std::shared_ptr<McpServerEntry>;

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
  using StatusListener = std::function<void(const McpStatusEvent& event)>;

  McpRegistry(std::shared_ptr<db::DbLock> db, SecretVault vault) : db_(std::move(db)), vault_(std::move(vault)) {}

  const std::shared_ptr<db::DbLock>& db() const { return db_; }
  const SecretVault& vault() const { return vault_; }

  // The client's operations and the way background work is started.
  void set_client_hooks(McpClientHooks hooks);
  void set_spawner(TaskSpawner spawn);
  // The runtime the sessions run on (none: no session can be opened).
  void set_runtime(runtime::Runtime* rt);
  runtime::Runtime* runtime() const;

  // The entry of a server, created in its initial state when missing.
  McpEntryHandle entry_get(const std::string& id);
  // The entry when there is one; never creates it.
  McpEntryHandle entry_find(const std::string& id);
  // Every entry, for closing them all.
  std::vector<McpEntryHandle> entries();
  // The state with its error worded in the current interface language.
  McpServerStatus status_get(const std::string& id);
  // Every known server's state to the status listener again (after a
  // language change).
  void statuses_resend();
  void entry_remove(const std::string& id);
  void refresh_spawn(const std::string& id);
  std::function<void()> tools_changed_listener(const std::string& id);
  std::vector<std::string> secret_values(const std::vector<std::string>& ids);

  void status_listener_install(StatusListener listener);
  std::optional<StatusListener> status_listener();

  // Counts writes to the stored servers (their rows or secrets): every
  // configuration read before the last write is out of date.
  std::uint64_t rows_epoch() const { return rows_epoch_.load(std::memory_order_acquire); }
  void rows_changed() { rows_epoch_.fetch_add(1, std::memory_order_acq_rel); }

  struct TestAccess;

 private:
  McpClientHooks hooks_copy();
  void spawn(std::function<void()> job);

  std::shared_ptr<db::DbLock> db_;
  SecretVault vault_;
  std::mutex slots_mu_;
  std::map<std::string, McpEntryHandle> slots_;
  std::atomic<runtime::Runtime*> rt_{nullptr};
  std::shared_mutex listener_mu_;
  std::optional<StatusListener> listener_;
  std::mutex hooks_mu_;
  McpClientHooks hooks_;
  TaskSpawner spawn_;
  std::atomic<std::uint64_t> rows_epoch_{0};
};

// How many tools the entry's last listing had.
std::uint32_t mcp_entry_tools_count(McpServerEntry& entry);

std::shared_ptr<McpRegistry> mcp_registry_new(std::shared_ptr<db::DbLock> db, SecretVault vault);
inline McpEntryHandle registry_lookup_locked(McpRegistry& r, const std::string& id) { return r.entry_get(id); }
inline McpEntryHandle named_registry_get(McpRegistry& r, const std::string& id) { return r.entry_find(id); }
inline McpServerStatus mcp_server_status_get(McpRegistry& r, const std::string& id) { return r.status_get(id); }
inline void mcp_entry_remove(McpRegistry& r, const std::string& id) { r.entry_remove(id); }
// Called after every write to a stored server's row or secrets, whatever
// wrote it (a save, a delete, an import), so no session reuses the old
// configuration.
inline void mcp_server_rows_changed(McpRegistry& r) { r.rows_changed(); }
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
