#pragma once
// The language-model client of every service that speaks the OpenAI HTTP
// dialect: OpenAI itself (through its Responses interface), Groq, DeepSeek
// and the user's local model server (Ollama, LM Studio) through chat
// completions.
//
// An empty model name is allowed: the client asks the server for its models,
// takes the first one that is not an embedding model and remembers it for
// its own life. Against the local server it asks for no reasoning, and when
// the server refuses tools or reasoning it tries again without them, except
// for after-call requests, which cannot do without their tools.
#include <mutex>
#include <optional>
#include <string>

#include "providers/mod.hpp"
#include "providers/provider.hpp"

namespace corvane {

class OpenAiCompatibleClient : public LanguageModel {
 public:
  explicit OpenAiCompatibleClient(OpenAiCompatTarget target);

  // "openai", "groq", "deepseek" or "local_openai".
  std::string provider_name() const override;
  Async<Result<LlmEventStream>> chat_stream(ChatRequest request) const override;
  // The server's chat models (every listed model of the local server).
  Async<Result<std::vector<ModelEntry>>> llm_models() const override;

  const OpenAiCompatTarget& target() const { return target_; }
  // The model picked for an empty model name, once one was.
  std::optional<std::string> cached_model() const;

 private:
  Async<Result<std::string>> resolve_model(std::string requested) const;
  Async<Result<LlmEventStream>> chat_completions(std::string model, ChatRequest request) const;

  OpenAiCompatTarget target_;
  mutable std::mutex cache_mu_;
  mutable std::optional<std::string> model_cache_;
};

// The chat-completions recovery against a local server that lacks a
// feature, decided from the failed attempt's error. `body` is the body that
// failed; on a retry it is changed in place (and `request`'s tools dropped
// when they were refused). The error to return when there is no retry.
struct ChatRetry {
  bool retry = false;
  std::optional<AppError> error;
};
ChatRetry openai_chat_recovery(const OpenAiCompatTarget& target, std::string_view model, ChatRequest& request,
                               json::Value& body, AppError failure);

namespace texts {
extern const i18n::Text kLocalNoModelLoaded;
extern const i18n::Text kModelWithoutTools;
}  // namespace texts

}  // namespace corvane
