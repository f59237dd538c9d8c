#pragma once
// The call engine's context over the application state: each member reads
// the state's record of the moment.
#include <memory>

#include "engine/context.hpp"

namespace corvane::engine {
struct EngineEnv;
}

namespace corvane {

struct AppState;

class AppEngineContext final : public engine::EngineContext {
 public:
  explicit AppEngineContext(AppState& state) : state_(state) {}
  std::shared_ptr<db::DbLock> db() const override;
  const DataDirs& dirs() const override;
  const SecretVault& vault() const override;
  Settings settings() const override;
  std::shared_ptr<ProviderHub> providers() const override;
  std::shared_ptr<engine::LiveCallRegistry> sessions() const override;
  std::shared_ptr<engine::CallMonitor> monitor() const override;
  engine::AfterCallQueue& after_call() const override;
  std::shared_ptr<engine::EngineServices> services() const override;
  engine::CallAlertSink* alerts() const override;
  // Not part of the engine's view: only the application installs them.
  void services_install(std::shared_ptr<engine::EngineServices> services);
  void mcp_session_tools(const std::vector<AgentMcpServer>& links, engine::SessionToolSet& set) const override;
  std::vector<std::string> mcp_secret_values(const std::vector<std::string>& server_ids) const override;
  AppState& state() const { return state_; }

 private:
  AppState& state_;
};

// The engine's context of a state, sharing the state's lifetime: a holder
// keeps the state alive as the state's own holders do.
std::shared_ptr<engine::EngineContext> engine_context(const std::shared_ptr<AppState>& state);
engine::EngineContext& engine_context(AppState& state);
const engine::EngineContext& engine_context(const AppState& state);

// Installs the session environment the state's calls run on; once, before
// any call can start.
void engine_services_install(AppState& state, engine::EngineEnv env);


}  // namespace corvane
