#pragma once
// What the knowledge base (its service, made on first use, and the
// re-index that start-up allows) reaches of the installation, and nothing
// more: the application builds one at start-up and hands it down. Every
// member answers what is current; the context lives as long as any holder
// of it.
#include <functional>
#include <memory>

#include "base/data_dirs.hpp"
#include "db/lock.hpp"
#include "models/settings.hpp"
#include "secrets/vault.hpp"

namespace corvane {
class ProviderHub;
}
namespace corvane::local_models {
class LocalModelsRuntime;
}

namespace corvane::knowledge {

class KnowledgeService;

class KnowledgeBaseContext {
 public:
  virtual ~KnowledgeBaseContext() = default;
  virtual std::shared_ptr<db::DbLock> db() const = 0;
  // The documents folder among them.
  virtual const DataDirs& dirs() const = 0;
  // Holds the OpenAI key of the cloud embedder.
  virtual const SecretVault& vault() const = 0;
  // A copy of the current settings; the defaults when their lock is broken.
  virtual Settings settings() const = 0;
  // The provider hub: its base addresses name OpenAI's.
  virtual std::shared_ptr<ProviderHub> providers() const = 0;
  // The local models: the e5 folder and its encoder, the shared HTTP client.
  virtual std::shared_ptr<local_models::LocalModelsRuntime> local_models() const = 0;
  // The service once made, else the one `make` builds now (made once).
  virtual std::shared_ptr<KnowledgeService> service_get_or_init(
      const std::function<std::shared_ptr<KnowledgeService>()>& make) = 0;
  // Whether start-up allowed the re-index that model downloads and bundle
  // imports start (none before: nothing is indexed).
  virtual bool reindex_installed() const = 0;
  virtual void reindex_install() = 0;
};

}  // namespace corvane::knowledge
