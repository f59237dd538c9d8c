#pragma once
// The local models' context over the application state: each member reads
// the state's record of the moment.
#include <memory>

#include "local_models/context.hpp"

namespace corvane {

struct AppState;

class AppLocalModelsContext final : public local_models::LocalModelsContext {
 public:
  explicit AppLocalModelsContext(AppState& state) : state_(state) {}
  std::shared_ptr<db::DbLock> db() const override;
  const DataDirs& dirs() const override;
  std::shared_ptr<ProviderHub> providers() const override;
  local_models::LocalDownloads& downloads() const override;
  bool keep_engines_at_exit() const override;
  std::shared_ptr<local_models::LocalModelsRuntime> runtime_get_or_init(
      const std::function<std::shared_ptr<local_models::LocalModelsRuntime>()>& make) override;
  std::shared_ptr<local_models::LocalModelsRuntime> runtime_get() const override;

 private:
  AppState& state_;
};

// The local models' context of a state.
local_models::LocalModelsContext& local_models_context(AppState& state);

}  // namespace corvane
