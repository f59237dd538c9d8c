/*
 * Talks to the Messages and model-list endpoints for one ProviderEndpoint. Both calls start from
 * request(), which sets the key and version headers. chat_stream then passes the accepted response
 * to a reader with a fresh AnthropicStreamParser, while llm_models waits for the whole JSON answer
 * and maps its elements. A registration makes the client available under "anthropic".
 */
#include "providers/anthropic/client.hpp"

#include "providers/anthropic/body.hpp"
#include "providers/anthropic/stream.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/http/streams.hpp"
#include "providers/llm_stream_common.hpp"

namespace corvane {

HttpRequest AnthropicClient::request(std::string method, std::string_view path) const {
  HttpRequest r = HttpRequest::make(std::move(method), provider_url(ep_.base, path));
  r.header("x-api-key", ep_.key);
  r.header("anthropic-version", std::string(kAnthropicVersion));
  return r;
}

Async<Result<LlmEventStream>> AnthropicClient::chat_stream(ChatRequest request_in) const {
  HttpRequest req = request("POST", "/v1/messages").answer_only();
  req.json(anthropic_request_body(request_in));
  // The copy lives in the coroutine's frame, so it stays valid across the co_await even if this
  // client is destroyed meanwhile.
  HttpClient http = ep_.http;
  auto send = http_send_checked(http, std::move(req), std::string(kAnthropicLabel));
  auto sent = co_await std::move(send);
  if (!sent) co_return std::move(sent).error();
  // Each call gets its own parser, as the parser holds the state of a single answer.
  co_return sse_request_spawn(std::string(kAnthropicLabel), std::move(sent).value(), AnthropicStreamParser());
}

std::optional<ModelEntry> anthropic_model_entry(const json::Value& element) {
  auto id = llm_stream::string_member(element, "id");
  if (!id) return std::nullopt;
  auto name = llm_stream::string_member(element, "display_name");
  ModelEntry entry;
  // The name is filled before the id is moved out, because it may need to copy the id.
  entry.name = name ? std::move(*name) : *id;
  entry.id = std::move(*id);
  entry.source = ModelSource::api;
  return entry;
}

Async<Result<std::vector<ModelEntry>>> AnthropicClient::llm_models() const {
  HttpRequest req = request("GET", "/v1/models?limit=100");
  req.with_timeout(std::chrono::seconds(15));
  HttpClient http = ep_.http;
  auto send = http_send_json(http, std::move(req), std::string(kAnthropicLabel));
  auto answer = co_await std::move(send);
  if (!answer) co_return std::move(answer).error();
  std::vector<ModelEntry> out;
  const json::Value* data = llm_stream::member(answer.value(), "data");
  // An answer without a "data" array gives an empty list rather than an error, and elements
  // without an id are skipped.
  if (data && data->is_array()) {
    for (const auto& element : *data) {
      if (auto entry = anthropic_model_entry(element)) out.push_back(std::move(*entry));
    }
  }
  co_return out;
}

namespace {
const LlmObjectRegistration kAnthropicRegistration{
    "anthropic", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<LanguageModel>> {
      // The client stores its own copy of the endpoint, so it does not depend on the lifetime of
      // ep.
      return std::shared_ptr<LanguageModel>(std::make_shared<AnthropicClient>(ep));
    }};
}  // namespace

}  // namespace corvane
