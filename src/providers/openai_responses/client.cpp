#include "providers/openai_responses/client.hpp"

#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/http/streams.hpp"

namespace corvane {

std::optional<std::string> responses_openai_effort(const ChatRequest& request, std::string_view model) {
  if (request.after_call) return "medium";
  return responses_default_effort(model);
}

Async<Result<LlmEventStream>> responses_chat_stream(ResponsesTarget target, ResponsesDialect dialect,
                                                    std::string model, ChatRequest request,
                                                    std::optional<std::string> effort,
                                                    ResponsesErrorMapping account_errors) {
  const std::string label(dialect.label);
  for (;;) {
    HttpRequest req = HttpRequest::post(provider_url(target.base, "/responses"));
    if (target.key) req.bearer_auth(*target.key);
    req.json(responses_request_body(dialect, model, request, effort, false));
    auto send = http_send_checked(target.http, std::move(req), label);
    auto sent = co_await std::move(send);
    if (sent) {
      co_return sse_request_spawn(label, std::move(sent).value(),
                                  ResponsesStreamParser(label, std::move(account_errors)));
    }
    if (effort && sent.error().message.find("reasoning") != std::string::npos) {
      effort.reset();
      continue;
    }
    co_return std::move(sent).error();
  }
}

}  // namespace corvane
