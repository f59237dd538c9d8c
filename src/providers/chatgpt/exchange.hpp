#pragma once
// The code exchange of a sign-in: the browser's callback values turned into
// tokens at the token endpoint, the identity token checked, the client and
// the account matched against the stored ones, and the registration and the
// credentials stored.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "providers/chatgpt/store.hpp"

namespace corvane::chatgpt {

// The values of the callback's query; an empty value counts as absent.
struct CallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> client_id;
  std::optional<std::string> scope;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// What the exchange takes of a sign-in attempt.
struct ExchangeInputs {
  std::string nonce;
  std::string verifier;
  std::string redirect_uri;
  ChatGptLoginMode mode = ChatGptLoginMode::default_;
  std::optional<Registration> registration;  // the effective one
  std::optional<std::string> stored_sub;     // of the registration stored at the start
};

Async<Status> chatgpt_code_exchange(ChatGptAuthState& st, ChatGptAuthConfig config, ExchangeInputs inputs,
                                    CallbackParams params);

}  // namespace corvane::chatgpt
