#pragma once
// The client side of the local language-model server address (setting
// `local_llm_endpoint`): its base address, whether Ollama answers there,
// Ollama's model list and name comparison, the not-running error, and the
// status the interface shows (which kind of server, which chat models, or
// what is wrong). Every request is limited to 3 seconds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/app_error.hpp"
#include "base/result.hpp"
#include "models/local_models/server_records.hpp"
#include "models/results/local_results.hpp"
#include "providers/transport_types.hpp"
#include "runtime/clock.hpp"

namespace corvane::local_models {

inline constexpr runtime::Duration kLocalLlmRequestLimit = std::chrono::seconds(3);
// Where the not-running message sends the user to install Ollama.
inline constexpr std::string_view kOllamaDownloadPage = "https://ollama.com/download";

// Blanks around removed, then trailing "/", then one final "/v1" (lower
// case only), then trailing "/" again: "http://h:11434/v1/" gives
// "http://h:11434", ".../api/v1" gives ".../api", ".../V1" stays.
std::string trim_trailing_slashes(std::string_view endpoint);

// True when GET {base}/api/version answers 2xx with a JSON object holding
// `version`. Never fails.
boost::asio::awaitable<bool> ollama_version_check(ProviderHttp http, std::string base);
// The base address when Ollama answers at the endpoint, else none (at once
// for an empty base).
boost::asio::awaitable<std::optional<std::string>> ollama_request(ProviderHttp http, std::string endpoint);
// GET {base}/api/tags: the models in the server's order, the not-running
// error when nothing answers, Ollama's error answer, or "invalid model list".
boost::asio::awaitable<Result<std::vector<OllamaModel>>> ollama_list_models(ProviderHttp http, std::string base);

// The same model: a name without ":" stands for the name with ":latest".
bool ollama_model_tag(std::string_view a, std::string_view b);
// `network`: Ollama isn't running at the base address.
AppError ollama_not_running_text(std::string_view base);

// The status record of the endpoint as it is now; never fails. At most
// three requests: version and tags for Ollama, or version, "{endpoint}/models"
// and "{base}/api/v0/models" for other servers.
boost::asio::awaitable<LocalLlmStatus> local_llm_status_check(ProviderHttp http, std::string endpoint);
inline boost::asio::awaitable<LocalLlmStatus> ollama_check(ProviderHttp http, std::string endpoint) {
  return local_llm_status_check(std::move(http), std::move(endpoint));
}

// Makes this status check the probe of the stage readiness checks
// (`local_server_probe`). Called by the programs at start-up.
void local_llm_probe_install();

}  // namespace corvane::local_models
