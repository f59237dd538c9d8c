#pragma once
// The token endpoint as the code exchange and the refresh call it: one form
// POST within 30 s, and the error code and description of a refusal.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "base/result.hpp"
#include "providers/chatgpt/store.hpp"

namespace corvane::chatgpt {

struct TokenAnswer {
  std::uint16_t status = 0;
  std::string body;  // empty when it could not be read
};

// POST {auth_base}/api/accounts/oauth/token; a failure without an answer is
// the shared transport error for "OpenAI".
Async<Result<TokenAnswer>> chatgpt_token_post(const ChatGptAuthConfig& config,
                                              std::vector<std::pair<std::string, std::string>> form);

// `error` when a string, else `error.code`, else a top-level `code`.
std::optional<std::string> token_error_code(const json::Value& body);
// `error_description` (when present it decides: a non-string gives none, or
// with `skip_non_string` the next rule applies), else `/error/message`.
std::optional<std::string> token_error_description(const json::Value& body, bool skip_non_string);

}  // namespace corvane::chatgpt
