#pragma once
// The records of the ChatGPT account kept in the secret vault (the client
// registration and the credentials) and the token endpoint's answer. Stored
// records are compact JSON, every member written in this order, an absent
// optional value as null; reading is strict (a member twice, a missing
// required member or a wrong type make the text unreadable).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace corvane::chatgpt {

// The token endpoint's answer (code exchange and refresh); every member
// optional, null reads as absent.
struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::int64_t> expires_in;  // seconds
  std::optional<std::string> scope;
  json::Value earliest_refresh_at;  // a date-time text or seconds or milliseconds; null when absent
};
CORVANE_JSON_RECORD(TokenResponse);

// The stored credentials (vault entry "provider:chatgpt"); times in ms
// since the Unix epoch.
struct Creds {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
  std::vector<std::string> scopes;
  std::int64_t issued_at = 0;
  std::optional<std::int64_t> earliest_refresh_at;
  bool operator==(const Creds&) const = default;
};
CORVANE_JSON_RECORD(Creds);

// The stored client registration (vault entry "chatgpt:registration").
struct Registration {
  std::string client_id;  // empty: no usable client
  std::optional<std::string> sub;
  std::optional<std::string> email;
  std::optional<std::string> plan;
  bool plan_usage = false;  // absent reads as false; null is unreadable
  std::optional<std::string> reconnect;  // set: the account must sign in again, and why
  bool operator==(const Registration&) const = default;
};
CORVANE_JSON_RECORD(Registration);

}  // namespace corvane::chatgpt
