#pragma once
// The transport's handles as the provider interfaces name them: the shared
// provider HTTP client, a streamed synthesis and a streamed answer.
#include <memory>

namespace corvane {
class ProviderHttpClient;
using ProviderHttp = std::shared_ptr<ProviderHttpClient>;
class AudioStream;
class LlmEventStream;
}  // namespace corvane
