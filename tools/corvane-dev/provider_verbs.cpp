#include "provider_verbs.hpp"

#include "models/settings.hpp"
#include "platform/secret_store.hpp"
#include "secrets/vault.hpp"

namespace corvane::dev {

Result<DevProviders> providers_open() {
  CV_TRY(store, secret_store_from_env());
  std::shared_ptr<ProviderHub> hub = provider_hub_new();
  ProviderContext ctx =
      provider_context_build(*hub, secret_vault_with_store(std::move(store)), std::string(kDefaultLocalLlmEndpoint));
  return DevProviders{std::move(hub), std::move(ctx)};
}

}  // namespace corvane::dev
