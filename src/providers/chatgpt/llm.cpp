/*
 * Runs chat requests on the ChatGPT account through the shared Responses client. A call settles
 * its model, then the reasoning effort for that model, then the access token, and hands them over
 * as the first attempt with rules for refused answers. Those rules change the attempt and ask for
 * another, or turn the refusal into the final error. The account state, shared by pointer, holds
 * the model cache that links the list fetch to the effort lookup.
 */
#include "providers/chatgpt/llm.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"
#include "providers/chatgpt/errors.hpp"
#include "providers/chatgpt/models.hpp"
#include "providers/chatgpt/not_connected.hpp"
#include "providers/chatgpt/refresh.hpp"
#include "providers/factories.hpp"
#include "providers/openai_responses/client.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"
#include "util/text.hpp"

namespace corvane::chatgpt {

namespace texts {
CORVANE_TEXT(kChatgptNoModels, "providers.chatgpt.no_models",
             "Contul ChatGPT nu are niciun model disponibil prin abonament.",
             "The ChatGPT account has no models available through the plan.",
             "L'account ChatGPT non ha nessun modello disponibile tramite l'abbonamento.",
             "La cuenta de ChatGPT no tiene ningún modelo disponible a través de la suscripción.");
}  // namespace texts

namespace {

namespace asio = boost::asio;

constexpr std::string_view kLog = "providers/chatgpt/llm";
// The longest a chat request waits for the model list just to learn an effort; after that the
// default applies.
constexpr auto kEffortListLimit = std::chrono::seconds(5);

// What one call carries between its attempts beyond the attempt itself.
struct CallState {
  ChatGptAuthConfig config;
  std::shared_ptr<ChatGptAuthState> st;
  std::string model;
  // Noted at the start, because the request itself is moved into the stream before a refusal can
  // arrive.
  bool has_tools = false;
  // Limits a call to one token refresh, so a second 401 becomes an error instead of a loop.
  bool refreshed = false;
};

std::string effort_debug(const std::optional<std::string>& effort) {
  return effort ? "Some(\"" + *effort + "\")" : std::string("None");
}

[[gnu::noinline]] AppError no_models() {
  return app_error_with_message(codes::provider, i18n::tr(texts::kChatgptNoModels));
}

[[gnu::noinline]] std::int64_t now_of(const ChatGptAuthConfig& config) { return wall_ms(config.http.clock()); }

// The request's model, else the account's first visible one.
Async<Result<std::string>> model_choose(const CallState& call, std::string requested) {
  // A name of blanks counts as no name and leads to the list fetch. A given name is only trimmed,
  // not compared with the list.
  std::string model(util::trim(requested));
  if (!model.empty()) co_return model;
  auto models = co_await chatgpt_models_fetch(call.config, call.st);
  if (!models) co_return std::move(models).error();
  if (models.value().empty()) co_return no_models();
  co_return models.value().front().id;
}

// Takes its arguments by value, since it runs as a task of its own. The result is dropped because
// the caller reads the cache instead, and the signal is sent after a failed fetch too, so the
// waiter needn't sit out the whole limit.
Async<void> list_fetch_task(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st,
                            runtime::OneshotSender<bool> done) {
  (void)co_await chatgpt_models_fetch(std::move(config), std::move(st));
  done.send(true);
}

// One list fetch bounded by 5 s on the client's clock; an unfinished one
// is aborted with its handle and leaves the cache as it was.
Async<void> list_fetch_bounded(const ChatGptAuthConfig& config, std::shared_ptr<ChatGptAuthState> st) {
  // The cast is unchecked: this coroutine must run on an executor that belongs to an io_context.
  auto ex = co_await asio::this_coro::executor;
  auto& io = static_cast<asio::io_context&>(ex.context());
  auto [tx, rx] = runtime::oneshot<bool>();
  runtime::Clock& clock = config.http.clock();
  const runtime::TimePoint deadline = clock.now() + kEffortListLimit;
  // The handle needs a name that lives to the end of the function; as a discarded temporary it
  // would abort the fetch before the wait began.
  auto fetch = runtime::spawn(io, list_fetch_task(config, std::move(st), std::move(tx)));
  (void)co_await rx.recv_until(clock, deadline);
}

// The decision on one refused answer (see the client's rules above).
Async<std::optional<AppError>> refusal_decide(CallState& call, const ResponsesRefusal& refusal,
                                              ResponsesAttempt& attempt) {
  // An empty result asks for another attempt with the changed values; an error ends the call. Each
  // retry branch removes its own condition (tools moved, effort cleared, session refreshed), so
  // the same refusal can't take the same branch again and falls through to the error at the end.
  const ChatgptErrorFields fields = chatgpt_error_fields(refusal.body);
  // The prefix test also matches a path into the list, such as `tools[0].type`.
  if (refusal.status == 400 && !attempt.tools_in_input && call.has_tools &&
      fields.code == "subscription_sharing_unsupported_capability" && fields.param &&
      fields.param->starts_with("tools")) {
    log::info(kLog, "chatgpt: instrumentele în `tools` refuzate ({}); reîncerc cu `additional_tools`", call.model);
    attempt.tools_in_input = true;
    co_return std::nullopt;
  }
  // The refusal is recognised by its parameter, such as `reasoning.effort`, or by the word in its
  // message. It applies only while an effort is being sent, so a later refusal of this kind is
  // reported.
  if (refusal.status == 400 && attempt.effort &&
      ((fields.param && fields.param->starts_with("reasoning")) ||
       (fields.message && fields.message->find("reasoning") != std::string::npos))) {
    log::info(kLog, "chatgpt: efortul de raționament {} refuzat pentru {}; reîncerc fără el",
              effort_debug(attempt.effort), call.model);
    attempt.effort.reset();
    co_return std::nullopt;
  }
  // A 401 with a `subscription_sharing_` code skips the refresh and goes to the error text for
  // that code.
  if (refusal.status == 401 && !call.refreshed && !(fields.code && fields.code->starts_with("subscription_sharing_"))) {
    log::info(kLog, "chatgpt: 401 la /responses; reîmprospătez sesiunea și reîncerc o dată");
    call.refreshed = true;
    // Passes the key that was just refused. If the refresh fails, its error replaces the 401 as
    // the result of the call.
    auto renewed = co_await chatgpt_refresh_spawn(call.config, call.st, attempt.key.value_or(""));
    if (!renewed) co_return std::move(renewed).error();
    attempt.key = renewed->access_token;
    co_return std::nullopt;
  }
  co_return chatgpt_error_from_response(refusal.status, refusal.body, header_visible(refusal.retry_after),
                                        header_visible(refusal.request_id), now_of(call.config));
}

Result<std::shared_ptr<LanguageModel>> chatgpt_model(const ChatGptEndpoint& endpoint, const ProviderContext& ctx) {
  if (!endpoint.account) return chatgpt_not_connected_error();
  return chatgpt_llm_client_new(chatgpt_auth_config(ctx), endpoint.account);
}

const LlmObjectRegistration kChatgpt{"chatgpt", chatgpt_model};

}  // namespace

// Handed to the Responses client as its translator of error codes. It has no reset time to offer,
// so it passes none, with 0 as the current time.
std::optional<AppError> chatgpt_subscription_error(const std::optional<std::string>& code,
                                                   const std::optional<std::string>& param) {
  if (!code) return std::nullopt;
  return chatgpt_error_from_code(*code, param, std::nullopt, 0);
}

Async<std::optional<std::string>> chatgpt_effort_choose(const ChatGptAuthConfig& config,
                                                        std::shared_ptr<ChatGptAuthState> st, std::string model) {
  // Looks in the cache, then fetches the list once and looks again. A fetch that fails or runs out
  // of time isn't reported; the choice falls back to the default for the model name.
  auto found = chatgpt_model_cache_effort(*st, model);
  if (!found) {
    co_await list_fetch_bounded(config, st);
    found = chatgpt_model_cache_effort(*st, model);
  }
  if (found) co_return std::move(*found);
  co_return responses_default_effort(model);
}

Result<std::shared_ptr<LanguageModel>> chatgpt_llm_client_new(ChatGptAuthConfig config,
                                                              std::shared_ptr<ChatGptAuthState> st) {
  // Checked when the client is built, so an account without a usable session fails before any
  // request is made.
  if (auto usable = chatgpt_require_session(*st, config.vault); !usable) return std::move(usable).error();
  return std::shared_ptr<LanguageModel>(std::make_shared<ChatGptLlmClient>(std::move(config), std::move(st)));
}

Async<Result<LlmEventStream>> chatgpt_llm_stream(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st,
                                                 ChatRequest request) {
  // `has_tools` is read while `request` is still whole; it is moved away further down.
  CallState call{std::move(config), std::move(st), {}, !request.tools.empty(), false};
  auto model = co_await model_choose(call, request.model);
  if (!model) co_return std::move(model).error();
  call.model = std::move(model).value();
  ResponsesAttempt attempt;
  attempt.effort = co_await chatgpt_effort_choose(call.config, call.st, call.model);
  // Taken after the model and effort lookups, which may wait on the network, so the token is
  // obtained right before it is used.
  auto token = co_await chatgpt_access_token(call.config, call.st);
  if (!token) co_return std::move(token).error();
  attempt.key = std::move(token).value();

  ResponsesRetryRules rules;
  // The rules hold a reference to `call`, which lives in this coroutine's frame. That is why the
  // answer is awaited here and not passed on unfinished: the retries must be over before the frame
  // goes.
  rules.refused = [&call](const ResponsesRefusal& refusal, ResponsesAttempt& a) {
    return refusal_decide(call, refusal, a);
  };
  rules.accepted = [&call](std::uint16_t status, const ResponsesAttempt& a) {
    log::debug(kLog, "chatgpt: {} (efort {}, instrumente {}) → {}", call.model, effort_debug(a.effort),
               a.tools_in_input ? "Input" : "Top", status);
  };
  // The address and the HTTP client are copied, not moved, because refusal_decide still needs
  // `call.config` for the refresh and the clock.
  ResponsesTarget target{call.config.api_base, std::nullopt, call.config.http};
  auto answer = responses_rules_stream(std::move(target), kResponsesChatGpt, call.model, std::move(request),
                                       std::move(attempt), std::move(rules), chatgpt_subscription_error);
  co_return co_await std::move(answer);
}

// The configuration and the state pointer are copied into the call, so the running request doesn't
// depend on this object staying alive.
Async<Result<LlmEventStream>> ChatGptLlmClient::chat_stream(ChatRequest request) const {
  return chatgpt_llm_stream(config_, st_, std::move(request));
}

Async<Result<std::vector<ModelEntry>>> ChatGptLlmClient::llm_models() const {
  return chatgpt_list_models(config_, st_);
}

}  // namespace corvane::chatgpt
