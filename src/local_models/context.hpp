#pragma once
// What the local models (their runtime record, the engines' registration
// with the provider hub and the exit step) reach of the installation, and
// nothing more: the application builds one at start-up and hands it down.
// Every member answers what is current; the context lives as long as any
// holder of it.
#include <functional>
#include <memory>

#include "base/data_dirs.hpp"
#include "db/lock.hpp"
#include "local_models/downloads.hpp"

namespace corvane {
class ProviderHub;
}

namespace corvane::local_models {

class LocalModelsRuntime;

class LocalModelsContext {
 public:
  virtual ~LocalModelsContext() = default;
  // Where the measured speeds are kept.
  virtual std::shared_ptr<db::DbLock> db() const = 0;
  // The models folder among them.
  virtual const DataDirs& dirs() const = 0;
  // The provider hub the engines register with; its client and overrides
  // serve the downloads. None in a state that has no hub.
  virtual std::shared_ptr<ProviderHub> providers() const = 0;
  // The running model downloads and the last failure of each model.
  virtual LocalDownloads& downloads() const = 0;
  // Whether the exit step leaves the engines' models loaded.
  virtual bool keep_engines_at_exit() const = 0;
  // The runtime once made, else the one `make` builds now (made once).
  virtual std::shared_ptr<LocalModelsRuntime> runtime_get_or_init(
      const std::function<std::shared_ptr<LocalModelsRuntime>()>& make) = 0;
  // The runtime when it was made already.
  virtual std::shared_ptr<LocalModelsRuntime> runtime_get() const = 0;
};

}  // namespace corvane::local_models
