#pragma once
// The language model of the signed-in ChatGPT account: one conversation
// sent to the Responses interface under the account's API base with the
// account's access token. The model defaults to the account's first listed
// one, the effort is the model's lowest listed level (else the name rule),
// and a refused request is sent again at most once per cause: the tools
// moved into the input, the effort dropped, the session refreshed after a
// 401.
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "providers/chat_records.hpp"
#include "providers/chatgpt/store.hpp"
#include "providers/provider.hpp"

namespace corvane::chatgpt {

class ChatGptLlmClient final : public LanguageModel {
 public:
  ChatGptLlmClient(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st)
      : config_(std::move(config)), st_(std::move(st)) {}
  std::string provider_name() const override { return "chatgpt"; }
  Async<Result<LlmEventStream>> chat_stream(ChatRequest request) const override;
  Async<Result<std::vector<ModelEntry>>> llm_models() const override;

 private:
  ChatGptAuthConfig config_;
  std::shared_ptr<ChatGptAuthState> st_;
};

// The client while the account may be used now; the session check's
// `missing_key` error otherwise.
Result<std::shared_ptr<LanguageModel>> chatgpt_llm_client_new(ChatGptAuthConfig config,
                                                              std::shared_ptr<ChatGptAuthState> st);

Async<Result<LlmEventStream>> chatgpt_llm_stream(ChatGptAuthConfig config, std::shared_ptr<ChatGptAuthState> st,
                                                 ChatRequest request);

// The model's effort: its lowest level in the model cache (after one list
// fetch of at most 5 s when the model is not there), else the name rule.
Async<std::optional<std::string>> chatgpt_effort_choose(const ChatGptAuthConfig& config,
                                                        std::shared_ptr<ChatGptAuthState> st, std::string model);

// A known subscription code of a failed stream as its text (no reset time).
std::optional<AppError> chatgpt_subscription_error(const std::optional<std::string>& code,
                                                   const std::optional<std::string>& param);

namespace texts {
extern const i18n::Text kChatgptNoModels;
}

}  // namespace corvane::chatgpt
