#pragma once
// The check of the account's OpenID Connect identity token (RS256 JWT)
// against the authorization service's key set, and the key-set fetch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "base/result.hpp"
#include "providers/chatgpt/store.hpp"

namespace corvane::chatgpt {

struct IdTokenClaims {
  std::string sub;  // never blank, kept as sent
  std::optional<std::string> email;
  std::optional<std::string> plan;  // never empty
};

// Signature, issuer, audience, lifetime (120 s leeway), nonce and subject;
// `unauthorized` naming the first failing test. No side effects.
Result<IdTokenClaims> chatgpt_id_token_verify(std::string_view token, const json::Value& key_set,
                                              std::string_view issuer, std::string_view audience,
                                              std::string_view nonce, std::int64_t now_s);

// GET {auth_base}/.well-known/jwks.json within 15 s; any JSON value.
Async<Result<json::Value>> chatgpt_key_set_fetch(const ChatGptAuthConfig& config);

}  // namespace corvane::chatgpt
