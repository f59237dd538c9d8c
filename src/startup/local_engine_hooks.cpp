// The local engines' part of start-up: the Whisper log hook, the engines
// registered with the application's hub on its runtime, the installed models
// counted, and the Whisper models of the active agents found and preloaded.
#include <mutex>

#include "app/contexts/local_models_context.hpp"
#include "db/agents.hpp"
#include "local_models/engines.hpp"
#include "local_models/runtime.hpp"
#include "local_models/whisper.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::startup {
namespace {

namespace lm = local_models;

// The runtime the start-up task registered the engines with: the preload
// steps after it see only a model name or a path.
std::mutex startup_mu;
std::shared_ptr<lm::LocalModelsRuntime> startup_runtime;

std::shared_ptr<lm::LocalModelsRuntime> startup_rt() {
  std::lock_guard g(startup_mu);
  return startup_runtime;
}

const bool kLocalEngineHooks = startup_hooks_edit([](StartupHooks& h) {
  h.whisper_log_hook_install = [] { lm::whisper_log_hook_install(); };
  h.local_engines_register = [](const StartupContext& ctx) {
    if (!ctx.app.state || !ctx.app.runtime) return;
    lm::LocalModelsContext& local = local_models_context(*ctx.app.state);
    auto rt = lm::local_models_runtime(local);
    {
      std::lock_guard g(startup_mu);
      startup_runtime = rt;
    }
    lm::local_engines_install(local, *ctx.app.runtime);
  };
  h.local_models_installed = [](const StartupContext& ctx) -> std::pair<std::size_t, std::filesystem::path> {
    if (!ctx.app.state) return {0, {}};
    auto rt = lm::local_models_runtime(local_models_context(*ctx.app.state));
    return {lm::local_models_installed_list(rt->models_dir()).size(), rt->models_dir()};
  };
  h.agents_stt_list = [](const StartupContext& ctx) -> Result<std::vector<AgentSttChoice>> {
    if (!ctx.db) return std::vector<AgentSttChoice>{};
    auto agents = db::db_agents_list(*ctx.db);
    if (!agents) return agents.error();
    std::vector<AgentSttChoice> out;
    for (const auto& a : *agents) {
      out.push_back({a.input.status == AgentStatus::active, a.input.stt.provider, a.input.stt.model});
    }
    return out;
  };
  h.whisper_model_resolve = [](const std::string& model) -> std::optional<std::filesystem::path> {
    auto rt = startup_rt();
    if (!rt) return std::nullopt;
    auto chosen = lm::whisper_model_choose(*rt, model);
    if (!chosen) return std::nullopt;
    return lm::whisper_model_path(*rt, chosen->id);
  };
  h.whisper_preload_spawn = [](const std::filesystem::path& path) {
    if (auto rt = startup_rt()) lm::whisper_preload_path(path, rt);
  };
});

}  // namespace
}  // namespace corvane::startup
