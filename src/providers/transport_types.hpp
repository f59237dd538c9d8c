#pragma once
// The transport's records as the provider interfaces and the context name
// them: the shared provider HTTP client (a handle whose copies share one
// connection pool), the base-address overrides, a streamed synthesis and a
// streamed answer.
#include "providers/base_overrides.hpp"
#include "providers/http/client.hpp"
#include "providers/http/streams.hpp"
#include "providers/llm_event.hpp"

namespace corvane {
using ProviderHttp = HttpClient;
}  // namespace corvane
