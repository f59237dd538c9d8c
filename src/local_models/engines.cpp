/*
 * Connects the local speech engines to a ProviderHub by registering one factory lambda per
 * provider name. local_engines_install takes the hub and the runtime from a context and leaves the
 * rest to local_engines_register.
 */
#include "local_models/engines.hpp"

#include "local_models/context.hpp"
#include "local_models/kokoro.hpp"
#include "local_models/piper.hpp"
#include "local_models/runtime.hpp"
#include "local_models/supertonic.hpp"
#include "local_models/whisper.hpp"
#include "providers/hub.hpp"

namespace corvane::local_models {

void local_engines_register(ProviderHub& hub, std::shared_ptr<LocalModelsRuntime> rt, runtime::Runtime& pool) {
  // The lambdas outlive this call. They share ownership of the runtime but hold the pool as a bare
  // pointer, so the pool must live as long as the hub can call them.
  runtime::Runtime* p = &pool;
  provider_hub_register_stt(hub, std::string(kWhisperProvider),
                            [rt, p](const ProviderContext&, const StageConfig& stage) {
                              return local_whisper_factory(rt, *p, stage);
                            });
  provider_hub_register_tts(hub, std::string(kPiperProvider),
                            [rt, p](const ProviderContext& ctx, const StageConfig& stage) {
                              return local_piper_factory(rt, *p, ctx.speed, stage);
                            });
  // Unlike Piper, Kokoro and Supertonic take nothing from the stage here, only the speed.
  provider_hub_register_tts(hub, std::string(kKokoroProvider),
                            [rt, p](const ProviderContext& ctx, const StageConfig&) {
                              return local_kokoro_factory(rt, *p, ctx.speed);
                            });
  provider_hub_register_tts(hub, std::string(kSupertonicProvider),
                            [rt, p](const ProviderContext& ctx, const StageConfig&) {
                              return local_supertonic_factory(rt, *p, ctx.speed);
                            });
}

void local_engines_install(LocalModelsContext& ctx, runtime::Runtime& pool) {
  const std::shared_ptr<ProviderHub> hub = ctx.providers();
  // The local shared pointer keeps the hub alive while the factories are registered.
  if (!hub) return;
  local_engines_register(*hub, local_models_runtime(ctx), pool);
}

}  // namespace corvane::local_models
