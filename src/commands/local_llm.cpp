// The local language-model server commands: the status of the stored
// address, and storing a new address with its status at once.
#include "commands/local_llm.hpp"

#include <fmt/format.h>

#include "app/settings_change.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/contexts/local_models_context.hpp"
#include "local_models/ollama.hpp"
#include "local_models/runtime.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

using commands::AsyncCommandRegistration;

// Takes the HTTP client from the shared local-models runtime, the same one that the model import
// uses for its requests to the server.
ProviderHttp local_http(const App& app) {
  return local_models::local_models_runtime(local_models_context(*app.state))->http();
}

const AsyncCommandRegistration reg_status{
    "local_llm_status", [](App app, runtime::Runtime& rt) -> boost::asio::awaitable<Result<LocalLlmStatus>> {
      (void)rt;
      // Read from the settings on every call, so an address stored a moment ago is the one
      // checked.
      std::string endpoint = app_state_settings(*app.state).local_llm_endpoint;
      auto check = local_models::local_llm_status_check(local_http(app), std::move(endpoint));
      co_return co_await std::move(check);
    }};

const AsyncCommandRegistration reg_set_endpoint{
    "local_llm_set_endpoint", [](App app, runtime::Runtime& rt, std::string url) -> boost::asio::awaitable<Result<LocalLlmStatus>> {
      auto endpoint = local_llm_endpoint_clean(url);
      if (!endpoint) co_return endpoint.error();
      // Captures by reference, which holds only because this coroutine awaits the job below and
      // keeps `app` and `endpoint` in its frame until then.
      auto save = rt.spawn_blocking([&app, &endpoint]() -> Status {
        SettingsPatch patch;
        patch.local_llm_endpoint = *endpoint;
        CV_TRY(saved, settings_apply(app, patch));
        (void)saved;
        return {};
      });
      Status saved = co_await std::move(save);
      if (!saved) co_return saved.error();
      // Runs after the address has been saved. A server that does not answer therefore shows in
      // the returned status and does not undo the new setting.
      auto check = local_models::local_llm_status_check(local_http(app), *endpoint);
      co_return co_await std::move(check);
    }};

}  // namespace

// Trims the ends and drops every trailing slash, so that paths can be appended with their own
// slash: " host// " gives "host". Input of blanks or slashes only ends up empty and is refused.
Result<std::string> local_llm_endpoint_clean(std::string_view url) {
  std::string text(util::trim(url));
  while (text.ends_with('/')) text.pop_back();
  if (text.empty()) {
    // The same words in every interface language.
    return app_error_invalid_input(fmt::format("Scrie adresa serverului (ex. {}).", kDefaultLocalLlmEndpoint));
  }
  return text;
}

}  // namespace corvane
