/*
 * Gives the engine its view of the application state by forwarding to the state's members. Most
 * accessors read a member directly; the engine services can be replaced, so reading and installing
 * them share a mutex.
 */
#include "app/contexts/engine_context.hpp"

#include "app/app_state.hpp"
#include "engine/session_start.hpp"
#include "mcp/session_tools.hpp"
#include "mcp/registry.hpp"

namespace corvane {

std::shared_ptr<db::DbLock> AppEngineContext::db() const { return state_.db; }
const DataDirs& AppEngineContext::dirs() const { return state_.dirs; }
const SecretVault& AppEngineContext::vault() const { return state_.vault; }
Settings AppEngineContext::settings() const { return app_state_settings(state_); }
std::shared_ptr<ProviderHub> AppEngineContext::providers() const { return state_.providers; }
std::shared_ptr<engine::LiveCallRegistry> AppEngineContext::sessions() const { return state_.engine.sessions; }
std::shared_ptr<engine::CallMonitor> AppEngineContext::monitor() const { return state_.engine.monitor; }
engine::AfterCallQueue& AppEngineContext::after_call() const { return state_.after_call; }

// Returns a copy made under the lock, so a caller keeps its services alive even if others are
// installed meanwhile.
std::shared_ptr<engine::EngineServices> AppEngineContext::services() const {
  std::lock_guard lock(state_.engine.services_mu);
  return state_.engine.services;
}

// The state keeps ownership; null when it has no sink.
engine::CallAlertSink* AppEngineContext::alerts() const { return state_.call_alerts.get(); }

void AppEngineContext::services_install(std::shared_ptr<engine::EngineServices> services) {
  std::lock_guard lock(state_.engine.services_mu);
  state_.engine.services = std::move(services);
}

void AppEngineContext::mcp_session_tools(const std::vector<AgentMcpServer>& links,
                                         engine::SessionToolSet& set) const {
  // Without a registry the set is left as it was.
  if (state_.mcp) corvane::mcp_session_tools(*state_.mcp, links, set);
}

std::vector<std::string> AppEngineContext::mcp_secret_values(const std::vector<std::string>& server_ids) const {
  // The local copy keeps the registry alive for the whole call.
  std::shared_ptr<McpRegistry> registry = state_.mcp;
  if (!registry) return {};
  return corvane::mcp_secret_values(*registry, server_ids);
}

std::shared_ptr<engine::EngineContext> engine_context(const std::shared_ptr<AppState>& state) {
  if (!state) return nullptr;
  // Aliasing pointer: it points to the context but shares ownership of the state, so holding it
  // keeps the whole state alive.
  return std::shared_ptr<engine::EngineContext>(state, state->engine_context.get());
}

engine::EngineContext& engine_context(AppState& state) { return *state.engine_context; }
const engine::EngineContext& engine_context(const AppState& state) { return *state.engine_context; }

// The services are built before services_install takes its lock, so readers don't wait for the
// construction.
void engine_services_install(AppState& state, engine::EngineEnv env) {
  state.engine_context->services_install(engine::engine_services_make(std::move(env)));
}


}  // namespace corvane
