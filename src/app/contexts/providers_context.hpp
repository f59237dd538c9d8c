#pragma once
// The providers' context over the application state: each member reads the
// state's record of the moment.
#include <memory>

#include "providers/context.hpp"
#include "providers/provider.hpp"

namespace corvane {

struct AppState;

class AppProvidersContext final : public ProvidersContext {
 public:
  explicit AppProvidersContext(AppState& state) : state_(state) {}
  std::shared_ptr<ProviderHub> hub() const override;
  const SecretVault& vault() const override;
  Settings settings() const override;

 private:
  AppState& state_;
};

// The providers' context of a state.
const ProvidersContext& providers_context(const AppState& state);

// A ProviderContext from the application state and its current settings.
ProviderContext provider_context_for_app(const AppState& state);
inline ProviderContext app_settings_snapshot(const AppState& state) { return provider_context_for_app(state); }
// The snapshot the stage checks read, as a call's build does: with the keys
// the providers refused at their last test, each as good as none. Blocking:
// it reads the database and the vault.
ProviderContext stage_check_snapshot(const AppState& state);

}  // namespace corvane
