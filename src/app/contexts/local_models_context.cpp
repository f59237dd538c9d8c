/*
 * Serves the local models from the application state; the downloads record and the engines' slot
 * live in the state itself, so callers of one state share them.
 */
#include "app/contexts/local_models_context.hpp"

#include "app/app_state.hpp"

namespace corvane {

std::shared_ptr<db::DbLock> AppLocalModelsContext::db() const { return state_.db; }
const DataDirs& AppLocalModelsContext::dirs() const { return state_.dirs; }
std::shared_ptr<ProviderHub> AppLocalModelsContext::providers() const { return state_.providers; }
local_models::LocalDownloads& AppLocalModelsContext::downloads() const { return state_.local_models.downloads; }

bool AppLocalModelsContext::keep_engines_at_exit() const {
  // Stored as a number: any value other than 0 means keep.
  return state_.local_models.keep_engines_at_exit.load() != 0;
}

std::shared_ptr<local_models::LocalModelsRuntime> AppLocalModelsContext::runtime_get_or_init(
    const std::function<std::shared_ptr<local_models::LocalModelsRuntime>()>& make) {
  return state_.local_models.engines.get_or_init(make);
}

std::shared_ptr<local_models::LocalModelsRuntime> AppLocalModelsContext::runtime_get() const {
  // Passes no maker, unlike the call above, so there is nothing here to build a runtime with.
  return state_.local_models.engines.get();
}

local_models::LocalModelsContext& local_models_context(AppState& state) { return *state.local_models_context; }

}  // namespace corvane
