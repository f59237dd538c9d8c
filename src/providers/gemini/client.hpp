#pragma once
// The Gemini language-model client: streamed streamGenerateContent answers
// read by the Gemini stream parser, and the account's model list.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/factories.hpp"
#include "providers/provider.hpp"

namespace corvane {

inline constexpr std::string_view kGeminiLabel = "Gemini";
// Pages of the model list asked for at most.
inline constexpr int kGeminiModelPages = 5;

class GeminiClient final : public LanguageModel {
 public:
  explicit GeminiClient(ProviderEndpoint endpoint) : ep_(std::move(endpoint)) {}

  std::string provider_name() const override { return "gemini"; }
  // POST {base}/models/{model}:streamGenerateContent?alt=sse; the answer is
  // read by a task of its own. A refused request is the error; no limit of
  // its own: the reader's 30 s of silence bound the answer.
  Async<Result<LlmEventStream>> chat_stream(ChatRequest request) const override;
  // Up to five pages of GET {base}/models?pageSize=200 (15 s each); the
  // first failing page is the answer.
  Async<Result<std::vector<ModelEntry>>> llm_models() const override;

 private:
  ProviderEndpoint ep_;
};

// The streaming address of a model: the base without trailing "/", the
// model trimmed with "models/" put in front when it lacks it (characters
// outside letters, digits, "-._~/" percent-encoded), then
// ":streamGenerateContent?alt=sse".
std::string gemini_stream_url(std::string_view base, std::string_view model);

// The entries of one page's "models": those that can generate content,
// with a string name, and are no embedding, speech or image model.
std::vector<ModelEntry> gemini_model_page(const json::Value& page);

}  // namespace corvane
