#pragma once
// Shared by the verbs that call a provider (llm, llm-models,
// provider-models, speak, transcribe): the hub and context they build the
// provider from.
#include <memory>

#include "providers/hub.hpp"
#include "providers/provider.hpp"

namespace corvane::dev {

struct DevProviders {
  std::shared_ptr<ProviderHub> hub;
  ProviderContext ctx;
};

// A new hub and a context on the vault of CORVANE_SECRET_STORE, with the
// default local language-model address; base addresses come from
// CORVANE_PROVIDER_BASES. The error when the store can't be opened.
Result<DevProviders> providers_open();

}  // namespace corvane::dev
