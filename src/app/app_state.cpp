/*
 * Assembles the process-wide state and keeps the settings in step across three places: the
 * database table, the in-memory copy and the application time zone. Saving and reloading both go
 * to the database first, then replace the copy, and set the time zone only once the copy was
 * accepted. Readers get their settings from the copy and don't touch the database.
 */
#include "app/app_state.hpp"
#include "app/call_alerts.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/contexts/knowledge_context.hpp"
#include "app/contexts/mcp_context.hpp"
#include "app/contexts/local_models_context.hpp"
#include "app/contexts/providers_context.hpp"
#include "mcp/registry_hooks.hpp"

#include "db/access.hpp"
#include "engine/monitor/monitor.hpp"
#include "runtime/clock.hpp"
#include "providers/hub.hpp"
#include "telephony/sip/mod/registry.hpp"
#include "timezone/timezone.hpp"

namespace corvane {

EngineShared::EngineShared() : monitor(std::make_shared<engine::CallMonitor>(runtime::system_clock())) {}

// Copying may throw, for instance when memory runs out, and that marks the cell broken for good
// even though a reader changes nothing. The flag is atomic because several readers can hold the
// shared lock at once.
Settings SettingsCell::read() const {
  std::shared_lock lock(mu_);
  if (broken_.load()) return settings_default();
  try {
    return value_;
  } catch (...) {
    broken_.store(true);
    throw;
  }
}

// The argument is copied before the lock is taken, so a copy that throws leaves the cell intact;
// only a failure of the assignment breaks it.
bool SettingsCell::write(Settings s) {
  std::unique_lock lock(mu_);
  if (broken_.load()) return false;
  try {
    value_ = std::move(s);
  } catch (...) {
    broken_.store(true);
    throw;
  }
  return true;
}

AppError settings_locked_error() { return app_error_new(codes::internal, "setări blocate"); }

// The settings are loaded before the state exists because its constructor needs them. The contexts
// come last: each is given a reference to the state, whose MCP registry, provider hub and SIP
// registry are filled by then. The read-only connection stays unset here, so app_state_reads uses
// the writer until one is assigned.
Result<std::shared_ptr<AppState>> app_state_new(db::Connection conn, DataDirs dirs, SecretVault vault) {
  auto db = std::make_shared<db::DbLock>(std::move(conn));
  CV_TRY(settings, db::db_settings_load_locked(*db));
  timezone_set(settings.timezone);
  auto state = std::make_shared<AppState>(db, std::move(dirs), vault, std::move(settings));
  state->mcp = mcp_registry_new(db, std::move(vault));
  mcp_store_hooks_install(*state->mcp);
  state->providers = provider_hub_new();
  state->sip_uas = std::make_shared<sip::SipUaRegistry>();
  state->call_alerts = call_alerts_make(*state);
  state->engine_context = std::make_unique<AppEngineContext>(*state);
  state->knowledge_context = std::make_unique<AppKnowledgeBaseContext>(*state);
  state->mcp_context = std::make_unique<AppMcpContext>(*state);
  state->providers_context = std::make_unique<AppProvidersContext>(*state);
  state->local_models_context = std::make_unique<AppLocalModelsContext>(*state);
  return state;
}

Settings app_state_settings(const AppState& state) { return state.settings.read(); }

Status app_state_save_settings(AppState& state, const Settings& settings) {
  // The database lock is released before the settings lock is taken.
  CV_CHECK(db::db_settings_save(*state.db, settings));
  if (!state.settings.write(settings)) return settings_locked_error();
  timezone_set(settings.timezone);
  return {};
}

Result<Settings> app_state_reload_settings(AppState& state) {
  CV_TRY(settings, db::db_settings_load_locked(*state.db));
  if (!state.settings.write(settings)) return settings_locked_error();
  timezone_set(settings.timezone);
  return settings;
}

// Copies under the lock, so callers can iterate without holding it. A broken lock and an empty map
// give the same result.
std::vector<std::pair<std::string, std::uint8_t>> locked_map_snapshot(LockedNameMap& map) {
  std::vector<std::pair<std::string, std::uint8_t>> out;
  auto g = map.mu.lock();
  if (!g) return out;
  out.reserve(map.names.size());
  for (const auto& [name, st] : map.names) out.emplace_back(name, st);
  return out;
}

}  // namespace corvane
