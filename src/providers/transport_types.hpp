#pragma once
// The shared provider HTTP client as the provider context carries it.
#include <memory>

namespace corvane {
class ProviderHttpClient;
using ProviderHttp = std::shared_ptr<ProviderHttpClient>;
}  // namespace corvane
