#include "local_models/engines.hpp"

#include <mutex>

#include "db/agents.hpp"
#include "app/app_state.hpp"
#include "base/log.hpp"
#include "local_models/kokoro.hpp"
#include "local_models/piper.hpp"
#include "local_models/runtime.hpp"
#include "local_models/supertonic.hpp"
#include "local_models/whisper.hpp"
#include "providers/hub.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::local_models {

void local_engines_register(ProviderHub& hub, std::shared_ptr<LocalModelsRuntime> rt, runtime::Runtime& pool) {
  runtime::Runtime* p = &pool;
  provider_hub_register_stt(hub, std::string(kWhisperProvider),
                            [rt, p](const ProviderContext&, const StageConfig& stage) {
                              return local_whisper_factory(rt, *p, stage);
                            });
  provider_hub_register_tts(hub, std::string(kPiperProvider),
                            [rt, p](const ProviderContext& ctx, const StageConfig& stage) {
                              return local_piper_factory(rt, *p, ctx.speed, stage);
                            });
  provider_hub_register_tts(hub, std::string(kKokoroProvider),
                            [rt, p](const ProviderContext& ctx, const StageConfig&) {
                              return local_kokoro_factory(rt, *p, ctx.speed);
                            });
  provider_hub_register_tts(hub, std::string(kSupertonicProvider),
                            [rt, p](const ProviderContext& ctx, const StageConfig&) {
                              return local_supertonic_factory(rt, *p, ctx.speed);
                            });
}

void local_engines_install(AppState& state, runtime::Runtime& pool) {
  if (!state.providers) return;
  local_engines_register(*state.providers, local_models_runtime(state), pool);
}

namespace {

// The runtime the start-up task registered the engines with: the preload
// steps after it see only a model name or a path.
std::mutex startup_mu;
std::shared_ptr<LocalModelsRuntime> startup_runtime;

std::shared_ptr<LocalModelsRuntime> startup_rt() {
  std::lock_guard g(startup_mu);
  return startup_runtime;
}

const bool kLocalEngineHooks = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  h.whisper_log_hook_install = [] { whisper_log_hook_install(); };
  h.local_engines_register = [](const startup::StartupContext& ctx) {
    if (!ctx.app.state || !ctx.app.runtime) return;
    auto rt = local_models_runtime(*ctx.app.state);
    {
      std::lock_guard g(startup_mu);
      startup_runtime = rt;
    }
    local_engines_install(*ctx.app.state, *ctx.app.runtime);
  };
  h.local_models_installed = [](const startup::StartupContext& ctx) -> std::pair<std::size_t, std::filesystem::path> {
    if (!ctx.app.state) return {0, {}};
    auto rt = local_models_runtime(*ctx.app.state);
    return {local_models_installed_list(rt->models_dir()).size(), rt->models_dir()};
  };
  h.agents_stt_list = [](const startup::StartupContext& ctx) -> Result<std::vector<startup::AgentSttChoice>> {
    if (!ctx.db) return std::vector<startup::AgentSttChoice>{};
    auto agents = db::db_agents_list(*ctx.db);
    if (!agents) return agents.error();
    std::vector<startup::AgentSttChoice> out;
    for (const auto& a : *agents) {
      out.push_back({a.input.status == AgentStatus::active, a.input.stt.provider, a.input.stt.model});
    }
    return out;
  };
  h.whisper_model_resolve = [](const std::string& model) -> std::optional<std::filesystem::path> {
    auto rt = startup_rt();
    if (!rt) return std::nullopt;
    auto chosen = whisper_model_choose(*rt, model);
    if (!chosen) return std::nullopt;
    return whisper_model_path(*rt, chosen->id);
  };
  h.whisper_preload_spawn = [](const std::filesystem::path& path) {
    if (auto rt = startup_rt()) whisper_preload_path(path, rt);
  };
});

}  // namespace

}  // namespace corvane::local_models
