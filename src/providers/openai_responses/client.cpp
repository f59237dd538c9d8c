/*
 * Sends Responses requests and returns their event streams, with two ways of handling a refusal.
 * responses_chat_stream has one built-in retry, without reasoning, and returns as soon as the
 * server accepts. responses_rules_stream leaves each refusal to the caller's rules and, once
 * accepted, waits for the stream's first item, so that an early failure comes back as an error of
 * the call. For that wait, FirstItemParser signals a one-shot that first_item_awaited reads.
 */
#include "providers/openai_responses/client.hpp"

#include "providers/errors.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/http/streams.hpp"
#include "util/text.hpp"

namespace corvane {

namespace {

// The Responses parser, telling a one-shot whether the stream's first
// item is a record (true) or the parser's error (false). A stream that
// fails before any record, in the transport or by its silence limit, drops
// the one-shot unsent: its error is then the stream's first item.
class FirstItemParser {
 public:
  FirstItemParser(ResponsesStreamParser inner, runtime::OneshotSender<bool> first)
      : inner_(std::move(inner)), first_(std::move(first)) {}
  Result<std::vector<LlmStreamEvent>> on_event(const SseEvent& ev) {
    auto records = inner_.on_event(ev);
    // An event that yields no records tells nothing, so the wait goes on until a later event
    // brings a record or an error.
    if (!records) tell(false);
    else if (!records.value().empty()) tell(true);
    return records;
  }
  std::vector<LlmStreamEvent> finish() {
    auto records = inner_.finish();
    // A stream that ends normally without any record counts as good, so the waiting side gets an
    // empty stream rather than an error. After an earlier signal this does nothing.
    tell(true);
    return records;
  }

 private:
  void tell(bool record) {
    // The one-shot takes a single value, so the sender is dropped after use and later calls find
    // it empty.
    if (first_) first_->send(record);
    first_.reset();
  }
  ResponsesStreamParser inner_;
  std::optional<runtime::OneshotSender<bool>> first_;
};

HttpRequest responses_request(const ResponsesTarget& target, const ResponsesDialect& dialect, std::string_view model,
                              const ChatRequest& request, const std::optional<std::string>& key,
                              const std::optional<std::string>& effort, bool tools_in_input) {
  HttpRequest req = HttpRequest::post(provider_url(target.base, "/responses")).answer_only();
  // The key is a parameter of its own because the rules path takes it from the attempt, which may
  // differ from the target's key.
  if (key) req.bearer_auth(*key);
  req.json(responses_request_body(dialect, model, request, effort, tools_in_input));
  return req;
}

[[gnu::noinline]] AppError transport_error(std::string_view label, const HttpError& e) {
  return provider_error_from_transport(label, e);
}

// The stream once its first item is there (see responses_rules_stream).
Async<Result<LlmEventStream>> first_item_awaited(LlmEventStream stream, runtime::Receiver<bool> first) {
  auto told = co_await first.recv();
  // On success nothing has been taken from the stream, so the caller still receives the first
  // record. An empty result means that the sender was dropped without a signal, and is treated
  // like false.
  if (told && *told) co_return std::move(stream);
  // Failed before any record: the failure is the stream's first item.
  auto item = co_await stream.recv();
  if (item && std::holds_alternative<AppError>(*item)) co_return std::get<AppError>(std::move(*item));
  co_return std::move(stream);
}

}  // namespace

std::optional<std::string> responses_openai_effort(const ChatRequest& request, std::string_view model) {
  // After-call requests get "medium" whatever the model, so a "gpt-5" model that would default to
  // "minimal" is raised here.
  if (request.after_call) return "medium";
  return responses_default_effort(model);
}

Async<Result<LlmEventStream>> responses_chat_stream(ResponsesTarget target, ResponsesDialect dialect,
                                                    std::string model, ChatRequest request,
                                                    std::optional<std::string> effort,
                                                    ResponsesErrorMapping account_errors) {
  const std::string label(dialect.label);
  // Runs at most twice: the retry clears the effort, and without one the next refusal is returned.
  // The request is rebuilt each time because sending consumes it.
  for (;;) {
    HttpRequest req = responses_request(target, dialect, model, request, target.key, effort, false);
    auto send = http_send_checked(target.http, std::move(req), label);
    auto sent = co_await std::move(send);
    if (sent) {
      co_return sse_request_spawn(label, std::move(sent).value(),
                                  ResponsesStreamParser(label, std::move(account_errors)));
    }
    // The refusal is recognised by the word "reasoning" in its message, so a change to how error
    // texts are built can switch this retry off.
    if (effort && sent.error().message.find("reasoning") != std::string::npos) {
      effort.reset();
      continue;
    }
    co_return std::move(sent).error();
  }
}

Async<Result<LlmEventStream>> responses_rules_stream(ResponsesTarget target, ResponsesDialect dialect,
                                                     std::string model, ChatRequest request,
                                                     ResponsesAttempt attempt, ResponsesRetryRules rules,
                                                     ResponsesErrorMapping account_errors) {
  const std::string label(dialect.label);
  for (;;) {
    HttpRequest req =
        responses_request(target, dialect, model, request, attempt.key, attempt.effort, attempt.tools_in_input);
    req.header("accept", "text/event-stream");
    // Sent without the status check of http_send_checked, because the rules need the status,
    // headers and body of a refusal.
    auto send = target.http.send(std::move(req));
    auto sent = co_await std::move(send);
    // A transport failure ends the call at once; the rules see only answers that the server gave.
    if (!sent) co_return transport_error(label, sent.error());
    HttpResponse response = std::move(sent).value();
    const std::uint16_t status = response.status();
    if (status >= 200 && status <= 299) {
      // Called on the status alone, before the first item is known, so an accepted attempt can
      // still end in an error. This callback may be unset, whereas `refused` is called without a
      // test and must be set.
      if (rules.accepted) rules.accepted(status, attempt);
      auto [tx, rx] = runtime::oneshot<bool>();
      LlmEventStream stream = sse_request_spawn(
          label, std::move(response),
          FirstItemParser(ResponsesStreamParser(label, std::move(account_errors)), std::move(tx)));
      auto first = first_item_awaited(std::move(stream), std::move(rx));
      co_return co_await std::move(first);
    }
    ResponsesRefusal refusal;
    refusal.status = status;
    if (auto v = response.header("retry-after")) refusal.retry_after = std::string(*v);
    if (auto v = response.header("x-request-id")) refusal.request_id = std::string(*v);
    auto read = response.read_prefix(kHttpErrorBodyLimit);
    auto body = co_await std::move(read);
    // If the body can't be read it stays empty, and the rules still decide from the status and
    // headers.
    if (body) refusal.body = util::utf8_lossy(body.value());
    auto decide = rules.refused(refusal, attempt);
    auto decided = co_await std::move(decide);
    // A decision ends the call. Without one the loop sends again with the attempt as it now
    // stands; there is no limit on the rounds here, so the rules must decide at some point.
    if (decided) co_return std::move(*decided);
  }
}

}  // namespace corvane
