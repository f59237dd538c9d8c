#include "app/contexts/providers_context.hpp"

#include "app/app_state.hpp"
#include "providers/hub.hpp"

namespace corvane {

std::shared_ptr<ProviderHub> AppProvidersContext::hub() const { return state_.providers; }
const SecretVault& AppProvidersContext::vault() const { return state_.vault; }
Settings AppProvidersContext::settings() const { return app_state_settings(state_); }

std::shared_ptr<ProvidersContext> providers_context(const std::shared_ptr<AppState>& state) {
  if (!state) return nullptr;
  return std::shared_ptr<ProvidersContext>(state, state->providers_context.get());
}

const ProvidersContext& providers_context(const AppState& state) { return *state.providers_context; }

ProviderContext provider_context_for_app(const AppState& state) {
  return provider_context_build(providers_context(state));
}

}  // namespace corvane
