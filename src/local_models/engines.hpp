#pragma once
// The four local speech engines as providers: `local_whisper` for speech to
// text, `local_piper`, `local_kokoro` and `local_supertonic` for voices,
// registered with a provider hub at run time. The program's start-up task
// registers them (and preloads the Whisper models of active agents); the
// developer and command tools register them on their own hub.
#include <memory>

namespace corvane {
class ProviderHub;
}  // namespace corvane

namespace corvane::runtime {
class Runtime;
}

namespace corvane::local_models {

class LocalModelsContext;
class LocalModelsRuntime;

// Registers the four factories, each holding the runtime and the pool that
// runs their blocking work.
void local_engines_register(ProviderHub& hub, std::shared_ptr<LocalModelsRuntime> rt, runtime::Runtime& pool);
// The same on the context's hub with its runtime (nothing without a hub).
void local_engines_install(LocalModelsContext& ctx, runtime::Runtime& pool);

}  // namespace corvane::local_models
