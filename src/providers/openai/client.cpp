/*
 * Runs chat requests against one OpenAI-compatible target. chat_stream first settles the model
 * name, then hands "openai" to the Responses client and everything else to chat_completions, which
 * sends, and on failure asks openai_chat_recovery whether a changed body is worth another try. The
 * methods share the target, which they only read, and a cached default model guarded by cache_mu_.
 * The registrations at the end tie the provider ids to this client.
 */
#include "providers/openai/client.hpp"

#include "base/log.hpp"
#include "providers/factories.hpp"
#include "providers/http/streams.hpp"
#include "providers/openai/chat_body.hpp"
#include "providers/openai/chat_stream.hpp"
#include "providers/openai/models.hpp"
#include "providers/openai_responses/client.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kLocalNoModelLoaded, "providers.openai.no_model_loaded",
             "{} nu are niciun model încărcat. Descarcă un model (ex. `ollama pull`).",
             "{} has no model loaded. Download a model (e.g. `ollama pull`).",
             "{} non ha nessun modello caricato. Scarica un modello (ad es. `ollama pull`).",
             "{} no tiene ningún modelo cargado. Descarga un modelo (p. ej. `ollama pull`).");
CORVANE_TEXT(kModelWithoutTools, "providers.openai.model_without_tools",
             "Modelul „{}” nu acceptă instrumente: alege pentru „După apel” un model care le acceptă.",
             "The model “{}” doesn't support tools: for “After the call” choose a model that supports them.",
             "Il modello «{}» non supporta gli strumenti: per «Dopo la chiamata» scegli un modello che li supporta.",
             "El modelo «{}» no admite herramientas: para «Después de la llamada» elige un modelo que las admita.");
}  // namespace texts

namespace {

constexpr std::string_view kLog = "providers/openai";

// The match is case-sensitive and runs on the error's message, so the recovery below depends on
// the server's wording reaching that message unchanged.
bool mentions(const AppError& e, std::string_view text) { return e.message.find(text) != std::string::npos; }

}  // namespace

OpenAiCompatibleClient::OpenAiCompatibleClient(OpenAiCompatTarget target) : target_(std::move(target)) {}

std::string OpenAiCompatibleClient::provider_name() const { return target_.provider_id; }

std::optional<std::string> OpenAiCompatibleClient::cached_model() const {
  // The return value is copied while the lock is held, so callers never hold a reference into the
  // cache.
  std::lock_guard lock(cache_mu_);
  return model_cache_;
}

Async<Result<std::string>> OpenAiCompatibleClient::resolve_model(std::string requested) const {
  std::string model(util::trim(requested));
  // A named model is used as given after trimming and is never cached; the cache and the server's
  // list serve only blank requests.
  if (!model.empty()) co_return model;
  if (auto cached = cached_model()) co_return std::move(*cached);
  // The lock is not held across the fetch: two first calls may both fetch,
  // and the later answer stays.
  auto fetch = openai_compatible_model_ids(target_);
  auto ids = co_await std::move(fetch);
  // A failed fetch leaves the cache empty, so the next blank request asks the server again.
  if (!ids) co_return std::move(ids).error();
  for (const auto& id : ids.value()) {
    // Takes the first id without "embed" in it: from "nomic-embed-text", "llama3" it picks
    // "llama3". The inner block limits the lock to the assignment.
    if (id.find("embed") != std::string::npos) continue;
    {
      std::lock_guard lock(cache_mu_);
      model_cache_ = id;
    }
    co_return id;
  }
  co_return app_error_with_message(codes::provider, i18n::tr(texts::kLocalNoModelLoaded, target_.label));
}

Async<Result<LlmEventStream>> OpenAiCompatibleClient::chat_stream(ChatRequest request) const {
  auto resolve = resolve_model(request.model);
  auto model = co_await std::move(resolve);
  if (!model) co_return std::move(model).error();
  if (target_.provider_id == "openai") {
    // OpenAI answers through its Responses interface.
    std::string name = std::move(model).value();
    // The effort is worked out from the request and the name before both are moved into the call
    // below.
    std::optional<std::string> effort = responses_openai_effort(request, name);
    auto answer = responses_chat_stream(ResponsesTarget{target_.base_url, target_.key, target_.http},
                                        kResponsesOpenAi, std::move(name), std::move(request), std::move(effort));
    co_return co_await std::move(answer);
  }
  auto answer = chat_completions(std::move(model).value(), std::move(request));
  co_return co_await std::move(answer);
}

// Decides whether a failed send is worth repeating, and if so changes `request` and `body` in
// place. Each retry removes its own cause, either the tools or "reasoning_effort", and neither
// comes back, so the loop in chat_completions sends at most three times. When `retry` is false,
// `error` is always set, which the caller relies on.
ChatRetry openai_chat_recovery(const OpenAiCompatTarget& target, std::string_view model, ChatRequest& request,
                               json::Value& body, AppError failure) {
  // Other providers get their error back unchanged after the first failure.
  if (target.provider_id != "local_openai") return {false, std::move(failure)};
  const bool refuses_tools = !request.tools.empty() && mentions(failure, "does not support tools");
  // A request with after_call set isn't repeated without its tools; the user is told to choose
  // another model instead.
  if (refuses_tools && request.after_call) {
    return {false, app_error_with_message(codes::provider, i18n::tr(texts::kModelWithoutTools, model))};
  }
  if (refuses_tools) {
    log::warn(kLog, "{}: modelul „{}” nu acceptă instrumente; continui fără ele", target.label, model);
    // openai_chat_body puts "reasoning_effort" back for local servers. If an earlier round took it
    // out because the server refused it, it must go again, or the same refusal would return.
    const bool had_effort = body.contains("reasoning_effort");
    request.tools.clear();
    body = openai_chat_body(target.provider_id, model, request);
    if (!had_effort) body.erase("reasoning_effort");
    return {true, std::nullopt};
  }
  // Tested after the tools, so a message that names both problems drops the tools first and keeps
  // the effort for the next try.
  if (body.contains("reasoning_effort") && mentions(failure, "reasoning")) {
    body.erase("reasoning_effort");
    return {true, std::nullopt};
  }
  return {false, std::move(failure)};
}

Async<Result<LlmEventStream>> OpenAiCompatibleClient::chat_completions(std::string model, ChatRequest request) const {
  json::Value body = openai_chat_body(target_.provider_id, model, request);
  for (;;) {
    // No time limit of its own: the connect and head limits of the client
    // apply, then the stream's silence limit.
    HttpRequest http = HttpRequest::post(openai_url(target_, "chat/completions")).answer_only();
    http.json(body);
    if (target_.key) http.bearer_auth(*target_.key);
    auto send = openai_send(target_, std::move(http));
    auto sent = co_await std::move(send);
    // Only a failure to open the stream leads to a retry; once the parser is handed over, this
    // loop is done.
    if (sent) {
      // Only deepseek's reasoning is collected, matching deepseek_reasoning in chat_body.cpp,
      // which sends it back to no other provider.
      ChatStreamParser parser(target_.provider_id == "deepseek");
      co_return sse_request_spawn(target_.label, std::move(sent).value(), std::move(parser));
    }
    ChatRetry next = openai_chat_recovery(target_, model, request, body, std::move(sent).error());
    if (!next.retry) co_return std::move(*next.error);
  }
}

Async<Result<std::vector<ModelEntry>>> OpenAiCompatibleClient::llm_models() const {
  auto list = openai_list_models(target_);
  co_return co_await std::move(list);
}

namespace {

// The context isn't needed, as the target already carries the address, key, label and HTTP client.
Result<std::shared_ptr<LanguageModel>> make_client(const OpenAiCompatTarget& target, const ProviderContext&) {
  return std::shared_ptr<LanguageModel>(std::make_shared<OpenAiCompatibleClient>(target));
}

// These are the four ids provider_base_url answers for; any other id gets its `internal` error
// instead of a target, so a new provider needs an entry there too.
const LlmObjectRegistration kOpenAi{"openai", make_client};
const LlmObjectRegistration kGroq{"groq", make_client};
const LlmObjectRegistration kDeepSeek{"deepseek", make_client};
const LlmObjectRegistration kLocal{"local_openai", make_client};

}  // namespace

}  // namespace corvane
