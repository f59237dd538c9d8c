#pragma once
// The application's one client of the Telnyx REST interface (version 2).
// Every request goes through telnyx_request: the key as a bearer token, a
// 20 s limit on the whole exchange, the whole body read, and every failure
// turned into one AppError worded for the user (codes timeout, network,
// unauthorized, no_credit, rate_limited, not_found, provider_unavailable,
// provider). Nothing here logs, retries or keeps state.
//
// The loader reads the database and the secret vault: run it on the
// blocking pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "json/value.hpp"
#include "base/result.hpp"
#include "providers/http/client.hpp"
#include "secrets/vault.hpp"

namespace corvane::telnyx {

template <class T>
using Async = boost::asio::awaitable<T>;

inline constexpr std::string_view kDefaultApiBase = "https://api.telnyx.com/v2";
inline constexpr std::string_view kApiKeySecret = "provider:telnyx_api_key";
inline constexpr auto kRequestTimeout = std::chrono::seconds(20);

// A plain value, cheap to copy; built for each use, never cached.
struct TelnyxClient {
  std::string api_base;  // no trailing "/"
  std::string api_key;   // trimmed; travels only in the Authorization header
  HttpClient http;
};

namespace texts {
extern const i18n::Text kLabelBalance;     // "Account balance"
extern const i18n::Text kLabelNumberList;  // "Number list"
// The number ("The number") is the number store's subject, db::texts::kNumberSubject.
extern const i18n::Text kMissingKey;  // "The Telnyx account isn't connected. …"
}  // namespace texts

// Every trailing "/" of the base removed, the key trimmed.
TelnyxClient telnyx_client_new(HttpClient http, std::string_view api_base, std::string_view api_key);
// The setting `telnyx.api_base` without its trailing "/" characters, or the
// public base when it cannot be read, is absent or blank.
std::string telnyx_api_base(db::DbLock& db);
// None when no key (or a blank one) is stored; the vault's error as it is.
Result<std::optional<TelnyxClient>> telnyx_client_load(db::DbLock& db, const SecretVault& vault, HttpClient http);
// `missing_key` "The Telnyx account isn't connected. Connect it in Numbers & SIP."
AppError telnyx_missing_key_error();

// `{api_base}{path}`; `path` starts with "/".
std::string telnyx_url(const TelnyxClient& client, std::string_view path);
// One path segment: every byte but ASCII letters, digits and "-._~" as %XX.
std::string telnyx_path_segment(std::string_view text);

// Sends with the key and the 20 s limit and returns the body of a 2xx
// answer (invalid UTF-8 as U+FFFD); any other answer goes through
// telnyx_status_error, a transport failure through telnyx_transport_error.
Async<Result<std::string>> telnyx_request_text(TelnyxClient client, HttpRequest request, const i18n::Text& label);
// The same, the body read as one JSON document: null for a blank body,
// telnyx_unexpected_response_error when it is not JSON.
Async<Result<json::Value>> telnyx_request(TelnyxClient client, HttpRequest request, const i18n::Text& label);

// A time-out is `timeout`; any other failure `network` with the client's
// own description of it (the address left out).
AppError telnyx_transport_error(const HttpError& error);
// The error of an answer outside 200-299 (the mapping is in api.cpp).
AppError telnyx_status_error(std::uint16_t status, std::string_view body, const i18n::Text& label);
// `provider` "{label}: unexpected Telnyx response: {reader's text}".
AppError telnyx_unexpected_response_error(const i18n::Text& label, std::string_view reader_text);
// The same message naming a missing or unusable field.
AppError telnyx_response_error(const i18n::Text& label, std::string_view field);

}  // namespace corvane::telnyx
