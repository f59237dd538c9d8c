/*
 * Gives verbs their access to providers and to a data folder. `providers_open` builds a hub and a
 * context over the secret store, and `local_engines_open` can then add the local engines to that
 * same hub. Where a folder is optional, leaving it out falls back to the program's own.
 */
#include "provider_verbs.hpp"

#include "db/agents_secrets.hpp"
#include "app/app_state_open.hpp"
#include "local_models/engines.hpp"
#include "local_models/runtime.hpp"
#include "models/settings.hpp"
#include "platform/secret_store.hpp"
#include "secrets/vault.hpp"
#include "util/app_folders.hpp"

namespace corvane::dev {

Result<DevProviders> providers_open() {
  CV_TRY(store, secret_store_from_env());
  std::shared_ptr<ProviderHub> hub = provider_hub_new();
  // The context is built from `*hub` here, before the hub pointer is moved into the result.
  ProviderContext ctx =
      provider_context_build(*hub, secret_vault_with_store(std::move(store)), std::string(kDefaultLocalLlmEndpoint));
  return DevProviders{std::move(hub), std::move(ctx)};
}

// `dir` changes only on success; an option with a missing or empty value returns false and leaves
// `args` whole.
bool data_dir_option_take(std::vector<std::string>& args, std::optional<std::filesystem::path>& dir) {
  if (args.empty() || args[0] != "--data-dir") return true;
  if (args.size() < 2 || args[1].empty()) return false;
  dir = args[1];
  args.erase(args.begin(), args.begin() + 2);
  return true;
}

Result<std::shared_ptr<AppState>> data_folder_open(const std::optional<std::filesystem::path>& dir) {
  std::optional<std::filesystem::path> folder = dir ? dir : app_data_folder();
  if (!folder) return app_error_new(codes::io, "no data folder: set HOME, XDG_DATA_HOME or CORVANE_DATA_DIR");
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  CV_TRY(store, secret_store_from_env());
  options.secret_store = std::move(store);
  return app_state_open(*folder, options);
}

void local_engines_open(DevProviders& providers, const std::optional<std::filesystem::path>& data_dir,
                        runtime::Runtime& rt) {
  std::optional<std::filesystem::path> folder = data_dir ? data_dir : app_data_folder();
  // Without a folder there are no models to offer, so the hub is left as it was and no error is
  // reported.
  if (!folder) return;
  auto models = local_models::local_models_runtime_new(*folder / "models", nullptr, providers.hub->http(),
                                                       providers.hub->base_overrides());
  local_models::local_engines_register(*providers.hub, std::move(models), rt);
}

}  // namespace corvane::dev
