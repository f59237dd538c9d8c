#pragma once
// What the providers reach of the installation, and nothing more: the keys
// and the settings come through it. The application builds one at start-up
// and hands it down; every member answers what is current (a record replaced
// at run time is seen at the next read).
#include <memory>

#include "models/settings.hpp"
#include "secrets/vault.hpp"

namespace corvane {

class ProviderHub;

class ProvidersContext {
 public:
  virtual ~ProvidersContext() = default;
  // The hub: shared HTTP client, ChatGPT account, overrides and factories.
  virtual std::shared_ptr<ProviderHub> hub() const = 0;
  // Where the keys are stored.
  virtual const SecretVault& vault() const = 0;
  // A copy of the current settings; the defaults when their lock is broken.
  virtual Settings settings() const = 0;
};

}  // namespace corvane
