#pragma once
// The Anthropic language-model client: streamed Messages answers read by
// the Anthropic stream parser, and the account's model list.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/factories.hpp"
#include "providers/provider.hpp"

namespace corvane {

inline constexpr std::string_view kAnthropicVersion = "2026-10-21";
inline constexpr std::string_view kAnthropicLabel = "Anthropic";

class AnthropicClient final : public LanguageModel {
 public:
  explicit AnthropicClient(ProviderEndpoint endpoint) : ep_(std::move(endpoint)) {}

  std::string provider_name() const override { return "anthropic"; }
  // POST /v1/messages; the answer is read by a task of its own. A refused
  // request is the error (no reader is started); no limit of its own: the
  // reader's 30 s of silence bound the answer.
  Async<Result<LlmEventStream>> chat_stream(ChatRequest request) const override;
  // The first page of GET /v1/models?limit=100 (15 s), in the provider's order.
  Async<Result<std::vector<ModelEntry>>> llm_models() const override;

  // A request to the base address (trailing "/" removed) and `path`, with
  // `x-api-key` and `anthropic-version`.
  HttpRequest request(std::string method, std::string_view path) const;

 private:
  ProviderEndpoint ep_;
};

// One element of the model list's "data": none without a string "id"; the
// name is "display_name" when it is a string, else the id.
std::optional<ModelEntry> anthropic_model_entry(const json::Value& element);

}  // namespace corvane
