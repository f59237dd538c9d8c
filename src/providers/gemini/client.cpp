/*
 * Streams chat answers from Gemini over HTTP and lists the models that can chat. A chat request is
 * checked for refusal before any stream exists, and only an accepted response is handed to a
 * spawned reader, so the caller gets either an error or a running stream. The model list is
 * gathered page by page, following the token each answer carries. A registration object ties the
 * name "gemini" to a factory for the client.
 */
#include "providers/gemini/client.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "providers/gemini/body.hpp"
#include "providers/gemini/stream.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/send.hpp"
#include "providers/http/streams.hpp"
#include "providers/llm_stream_common.hpp"
#include "util/text.hpp"

namespace corvane {

using llm_stream::member;
using llm_stream::string_member;

// With the model " my?model " the part after the base becomes
// "/models/my%3Fmodel:streamGenerateContent?alt=sse".
std::string gemini_stream_url(std::string_view base, std::string_view model) {
  std::string path(util::trim(model));
  if (!path.starts_with("models/")) path.insert(0, "models/");
  // The model is the user's text: it stays one path, whatever it holds.
  static constexpr auto kPathChars = boost::urls::unreserved_chars + '/';
  // The suffix is joined after the encoding; otherwise its own ":" and "?" would be escaped as
  // well.
  return provider_url(base, "/" + boost::urls::encode(path, kPathChars) + ":streamGenerateContent?alt=sse");
}

Async<Result<LlmEventStream>> GeminiClient::chat_stream(ChatRequest request) const {
  HttpRequest req = HttpRequest::post(gemini_stream_url(ep_.base, request.model)).answer_only();
  req.header("x-goog-api-key", ep_.key);
  req.json(gemini_request_body(request));
  HttpClient http = ep_.http;
  auto send = http_send_checked(http, std::move(req), std::string(kGeminiLabel));
  auto sent = co_await std::move(send);
  if (!sent) co_return std::move(sent).error();
  // Each answer gets a fresh parser, because its state belongs to a single stream.
  co_return sse_request_spawn(std::string(kGeminiLabel), std::move(sent).value(), GeminiStreamParser());
}

namespace {

// Whether the model can answer a chat: no list of methods at all, or one
// that holds "generateContent".
bool generates_content(const json::Value& model) {
  // The second key is read only when the first is missing. A value that is not an array counts as
  // no list, so the model is kept.
  const json::Value* methods = member(model, "supportedGenerationMethods");
  if (!methods) methods = member(model, "supportedActions");
  if (!methods || !methods->is_array()) return true;
  for (const auto& m : *methods) {
    if (m.is_string() && m.get_ref<const std::string&>() == "generateContent") return true;
  }
  // An empty list ends here too: it is a list, and it does not hold the method.
  return false;
}

}  // namespace

// A page without a "models" array gives no entries rather than an error.
std::vector<ModelEntry> gemini_model_page(const json::Value& page) {
  std::vector<ModelEntry> out;
  const json::Value* models = member(page, "models");
  if (!models || !models->is_array()) return out;
  for (const auto& m : *models) {
    if (!generates_content(m)) continue;
    auto name = string_member(m, "name");
    if (!name) continue;
    std::string_view id = *name;
    while (id.starts_with("models/")) id.remove_prefix(7);
    // Plain substring tests, so the word drops a model wherever it stands in the id.
    if (id.find("embedding") != std::string_view::npos || id.find("tts") != std::string_view::npos ||
        id.find("image") != std::string_view::npos) {
      continue;
    }
    ModelEntry entry;
    entry.id = std::string(id);
    auto display = string_member(m, "displayName");
    // Falls back to the id, which must therefore be set before this line.
    entry.name = display ? std::move(*display) : entry.id;
    entry.description = string_member(m, "description");
    entry.source = ModelSource::api;
    out.push_back(std::move(entry));
  }
  return out;
}

Async<Result<std::vector<ModelEntry>>> GeminiClient::llm_models() const {
  std::vector<ModelEntry> out;
  std::optional<std::string> token;
  HttpClient http = ep_.http;
  const std::string first = provider_url(ep_.base, "/models?pageSize=200");
  // Every round starts again from the first address and adds just the latest token. If the last
  // allowed page still names a successor, the list ends there without an error.
  for (int page = 0; page < kGeminiModelPages; ++page) {
    HttpRequest req = HttpRequest::get(first);
    // The token is the provider's text: encoded, it cannot add to the query.
    if (token) req.query("pageToken", *token);
    req.header("x-goog-api-key", ep_.key);
    req.with_timeout(std::chrono::seconds(15));
    auto send = http_send_json(http, std::move(req), std::string(kGeminiLabel));
    auto answer = co_await std::move(send);
    if (!answer) co_return std::move(answer).error();
    for (auto& e : gemini_model_page(answer.value())) out.push_back(std::move(e));
    token = string_member(answer.value(), "nextPageToken");
    // A missing or empty token marks the last page.
    if (!token || token->empty()) break;
  }
  co_return out;
}

namespace {
// The factory copies the endpoint into the new client, ignores the context and returns no error of
// its own.
const LlmObjectRegistration kGeminiRegistration{
    "gemini", [](const ProviderEndpoint& ep, const ProviderContext&) -> Result<std::shared_ptr<LanguageModel>> {
      return std::shared_ptr<LanguageModel>(std::make_shared<GeminiClient>(ep));
    }};
}  // namespace

}  // namespace corvane
