/*
 * Feeds provider code from the application state and builds ProviderContext snapshots from it: the
 * plain one comes from the shared builder, and the stage checks' one adds the refused keys on top.
 */
#include "app/contexts/providers_context.hpp"

#include "app/app_state.hpp"
#include "db/access.hpp"
#include "providers/hub.hpp"

namespace corvane {

std::shared_ptr<ProviderHub> AppProvidersContext::hub() const { return state_.providers; }
const SecretVault& AppProvidersContext::vault() const { return state_.vault; }
Settings AppProvidersContext::settings() const { return app_state_settings(state_); }

const ProvidersContext& providers_context(const AppState& state) { return *state.providers_context; }

ProviderContext provider_context_for_app(const AppState& state) {
  return provider_context_build(providers_context(state));
}

ProviderContext stage_check_snapshot(const AppState& state) {
  ProviderContext ctx = app_settings_snapshot(state);
  // The state's database must be set by now, since it is dereferenced here.
  ctx.refused_keys = db::db_provider_keys_refused(*state.db, state.vault);
  return ctx;
}

}  // namespace corvane
