/*
 * Keeps the shared state of the MCP servers and hands the connection work to installed hooks.
 * Callers get shared handles to the slots, so slots_mu_ is held just for the map access and each
 * entry guards its own fields. Hooks, spawner and listener are copied out under their locks and
 * called after release, which lets them call back into the registry. Background jobs reach the
 * registry through weak pointers, so it must be owned by a shared_ptr, as mcp_registry_new
 * arranges. The secret helpers pick values by name, and secret_values merges them over several
 * servers.
 */
#include "mcp/registry.hpp"

#include <algorithm>
#include <cctype>
#include <array>

#include "base/log.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr std::array<std::string_view, 8> kSecretNames = {
    "cookie", "apikey", "api-key", "x-api-key", "x-auth-token", "authorization", "x-access-token",
    "proxy-authorization"};

}  // namespace

bool mcp_is_secret_name(std::string_view name, const std::vector<std::string>& marked_secret) {
  const std::string low = lower_ascii(name);
  for (const auto& m : marked_secret) {
    if (lower_ascii(m) == low) return true;
  }
  // The exact list matters for cookie, authorization and proxy-authorization, which contain none
  // of the three fragments tested below.
  if (std::find(kSecretNames.begin(), kSecretNames.end(), low) != kSecretNames.end()) return true;
  return low.find("token") != std::string::npos || low.find("secret") != std::string::npos ||
         low.find("key") != std::string::npos;
}

std::vector<std::string> mcp_server_secret_values(const McpServerSecrets& server) {
  std::vector<std::string> out;
  // An empty text would match everywhere when the list is used to hide
  // secrets in texts, so it never enters the list.
  auto add = [&](std::string_view v) {
    if (!v.empty()) out.emplace_back(v);
  };
  auto scan = [&](const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [name, value] : pairs) {
      if (!mcp_is_secret_name(name, server.secret_names)) continue;
      add(value);
      constexpr std::string_view kBearer = "Bearer ";
      // A value "Bearer abc" adds both "Bearer abc" and "abc", so the token is also found in a
      // text that shows it without the scheme.
      if (value.size() >= kBearer.size() && std::string_view(value).substr(0, kBearer.size()) == kBearer) {
        add(std::string_view(value).substr(kBearer.size()));
      }
    }
  };
  scan(server.headers);
  scan(server.env);
  if (server.bearer_token) add(*server.bearer_token);
  return out;
}

std::shared_ptr<McpRegistry> mcp_registry_new(std::shared_ptr<db::DbLock> db, SecretVault vault) {
  return std::make_shared<McpRegistry>(std::move(db), std::move(vault));
}

void McpRegistry::set_client_hooks(McpClientHooks hooks) {
  std::lock_guard lock(hooks_mu_);
  hooks_ = std::move(hooks);
}

void McpRegistry::set_spawner(TaskSpawner spawn) {
  std::lock_guard lock(hooks_mu_);
  spawn_ = std::move(spawn);
}

McpClientHooks McpRegistry::hooks_copy() {
  std::lock_guard lock(hooks_mu_);
  return hooks_;
}

void McpRegistry::spawn(std::function<void()> job) {
  TaskSpawner s;
  {
    // Copied so that the job, which runs right here when no spawner is set, does not hold
    // hooks_mu_ and can call hooks_copy itself.
    std::lock_guard lock(hooks_mu_);
    s = spawn_;
  }
  if (s) {
    s(std::move(job));
  } else {
    job();
  }
}

void McpRegistry::set_runtime(runtime::Runtime* rt) { rt_.store(rt); }

runtime::Runtime* McpRegistry::runtime() const { return rt_.load(); }

McpEntryHandle McpRegistry::entry_get(const std::string& id) {
  std::lock_guard lock(slots_mu_);
  auto& slot = slots_[id];
  if (!slot) slot = std::make_shared<McpServerEntry>();
  return slot;
}

McpEntryHandle McpRegistry::entry_find(const std::string& id) {
  std::lock_guard lock(slots_mu_);
  auto it = slots_.find(id);
  return it == slots_.end() ? nullptr : it->second;
}

std::vector<McpEntryHandle> McpRegistry::entries() {
  std::lock_guard lock(slots_mu_);
  std::vector<McpEntryHandle> out;
  out.reserve(slots_.size());
  for (const auto& [id, entry] : slots_) out.push_back(entry);
  return out;
}

namespace {

McpServerStatus status_shown(McpServerEntry& entry) {
  McpServerStatus shown;
  {
    auto g = entry.status_mu.lock();
    // Without a guard the caller gets a default status instead of an error.
    if (!g) return {};
    shown = entry.status;
  }
  // Rewords the copy after the lock is released; the stored status keeps its text.
  i18n::phrase_reword(shown.error, shown.error_phrase);
  return shown;
}

}  // namespace

McpServerStatus McpRegistry::status_get(const std::string& id) {
  McpEntryHandle slot = entry_find(id);
  if (!slot) return {};
  return status_shown(*slot);
}

void McpRegistry::statuses_resend() {
  auto listener = status_listener();
  if (!listener) return;
  std::vector<std::pair<std::string, McpEntryHandle>> known;
  {
    // The handles in this snapshot keep the entries alive even if entry_remove drops their slots
    // while the listener runs.
    std::lock_guard lock(slots_mu_);
    known.assign(slots_.begin(), slots_.end());
  }
  for (const auto& [id, entry] : known) (*listener)(McpStatusEvent{id, status_shown(*entry), mcp_entry_tools_count(*entry)});
}

std::uint32_t mcp_entry_tools_count(McpServerEntry& entry) {
  auto g = entry.tools_mu.lock();
  return g && entry.tools ? static_cast<std::uint32_t>(entry.tools->size()) : 0;
}

void McpRegistry::entry_remove(const std::string& id) {
  std::lock_guard lock(slots_mu_);
  // Holders of a handle keep the detached entry; a later entry_get for the same id starts a new
  // one.
  slots_.erase(id);
}

void McpRegistry::refresh_spawn(const std::string& id) {
  auto hooks = hooks_copy();
  if (!hooks.refresh) return;
  std::weak_ptr<McpRegistry> weak = weak_from_this();
  spawn([weak, id, refresh = hooks.refresh] {
    // Does nothing if the registry was destroyed while the job waited; a strong pointer in the job
    // would prolong its life.
    if (auto self = weak.lock()) refresh(self, id);
  });
}

std::function<void()> McpRegistry::tools_changed_listener(const std::string& id) {
  std::weak_ptr<McpRegistry> weak = weak_from_this();
  return [weak, id] {
    auto self = weak.lock();
    if (!self) return;
    log::info("mcp", "mcp {}: serverul a anunțat o listă nouă de instrumente", id);
    // Set before the hook is checked, so the mark stays even when no reload can run.
    self->entry_get(id)->tools_changed.store(true);
    auto hooks = self->hooks_copy();
    if (!hooks.reload) return;
    std::weak_ptr<McpRegistry> again = self;
    self->spawn([again, id, reload = hooks.reload] {
      if (auto r = again.lock()) reload(r, id);
    });
  };
}

std::vector<std::string> McpRegistry::secret_values(const std::vector<std::string>& ids) {
  auto hooks = hooks_copy();
  std::vector<std::string> out;
  if (hooks.server_secrets && db_) {
    for (const auto& id : ids) {
      auto server = hooks.server_secrets(*db_, vault_, id);
      if (!server) continue;
      auto values = mcp_server_secret_values(*server);
      out.insert(out.end(), values.begin(), values.end());
    }
  }
  // unique removes just neighbouring repeats, so the sort must come first; two servers sharing one
  // token then give one value.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void McpRegistry::status_listener_install(StatusListener listener) {
  std::unique_lock lock(listener_mu_);
  listener_ = std::move(listener);
}

std::optional<McpRegistry::StatusListener> McpRegistry::status_listener() {
  std::shared_lock lock(listener_mu_);
  return listener_;
}

}  // namespace corvane
