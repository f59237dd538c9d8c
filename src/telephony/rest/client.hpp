#pragma once
// The application's one client of the Twilio REST interface. Every module
// that reads or changes something at Twilio builds a TwilioClient from the
// stored account for one operation and sends through twilio_request_text:
// basic authentication, a 20 s limit on the whole exchange, the whole body
// read, and every failure turned into an AppError worded for the user
// (codes timeout, network, no_credit, not_found, unauthorized, provider).
// Nothing here logs, retries or keeps state; callers tell failures apart
// by the code.
//
// The account's credentials go only to the account's REST origin: paths
// are built here (SIDs percent-encoded) and a page link that leaves the
// account's API is refused.
//
// The loaders (twilio_client_from_store and friends) read the database and
// the secret vault: run them on the blocking pool.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "json/value.hpp"
#include "base/result.hpp"
#include "providers/http/client.hpp"
#include "secrets/vault.hpp"

namespace corvane::twilio {

template <class T>
using Async = boost::asio::awaitable<T>;

// The carrier's public origins, used when the settings name none.
inline constexpr std::string_view kDefaultApiBase = "https://api.twilio.com";
inline constexpr std::string_view kDefaultServerlessBase = "https://serverless.twilio.com";
inline constexpr std::string_view kDefaultServerlessUploadBase = "https://serverless-upload.twilio.com";
// The vault entry of the account's auth token.
inline constexpr std::string_view kAuthTokenSecret = "provider:twilio_auth_token";
// The limit of one request, from connecting to the last byte of the answer.
inline constexpr auto kRequestTimeout = std::chrono::seconds(20);
// Every account path starts with this.
inline constexpr std::string_view kAccountsPath = "/2010-04-01/Accounts/";

// A plain value, cheap to copy; built for each operation, never cached.
struct TwilioClient {
  std::string base_url;  // REST origin, no trailing "/"
  std::string account_sid;
  std::string auth_token;
  HttpClient http;
};

// The client of the Serverless API, which publishes the routing function of
// the SIP connection; the REST client's SID and token authenticate it.
struct TwilioServerlessClient {
  TwilioClient rest;
  std::string serverless_base;
  std::string upload_base;
  runtime::Duration build_poll_interval = std::chrono::seconds(2);
  runtime::Duration build_wait_limit = std::chrono::seconds(180);
  std::shared_ptr<db::DbLock> db;
  SecretVault vault;
};

namespace texts {
// Labels put before the detail of an error.
extern const i18n::Text kLabelAccount;     // "Twilio account"
extern const i18n::Text kLabelNumberList;  // "Number list"
// The number ("The number") and the call ("The call") are the stores' subjects:
// db::texts::kNumberSubject and db::texts::kCallSubject.
extern const i18n::Text kMissingKey;
extern const i18n::Text kTimeout;
extern const i18n::Text kNetwork;
extern const i18n::Text kSuspended;
extern const i18n::Text kNotFound;
extern const i18n::Text kUnauthorized;
extern const i18n::Text kProviderError;
extern const i18n::Text kUnexpected;
extern const i18n::Text kUnexpectedNoLabel;
extern const i18n::Text kCodeSuffix;
extern const i18n::Text kAccountState;
extern const i18n::Text kCallSidInvalid;
}  // namespace texts

// --- building clients ---------------------------------------------------------

// Every trailing "/" of the base removed; nothing else is checked.
TwilioClient twilio_client_new(HttpClient http, std::string_view base_url, std::string account_sid,
                               std::string auth_token);
// The setting `twilio.api_base` (an address override: https, or http on a
// loopback host) without its trailing "/", or the public origin when it
// cannot be read, is absent or blank.
std::string twilio_api_base(db::DbLock& db);
// The stored account: none when the SID setting or the token is absent or
// empty (not connected); a settings or vault failure is the error.
Result<std::optional<TwilioClient>> twilio_client_from_store(db::DbLock& db, const SecretVault& vault,
                                                             HttpClient http);
// The same, with not connected as the `missing_key` error.
Result<TwilioClient> twilio_client_or_missing_key(db::DbLock& db, const SecretVault& vault, HttpClient http);
// The `missing_key` error "The Twilio account isn't connected. Connect it in Numbers & SIP."
AppError twilio_missing_key_error();
// twilio_client_or_missing_key, the two Serverless origins (settings
// `twilio.serverless_base` and `twilio.serverless_upload_base`, else the
// public ones; taken as stored), and the handles the provisioning uses.
Result<TwilioServerlessClient> twilio_serverless_client_load(std::shared_ptr<db::DbLock> db, SecretVault vault,
                                                             HttpClient http);

// --- addresses and checks -----------------------------------------------------

// `{base}/2010-04-01/Accounts/{sid}{path}`, the SID percent-encoded; `path`
// starts with "/" or is ".json".
std::string twilio_account_url(const TwilioClient& client, std::string_view path);
// One path segment: every byte but ASCII letters, digits and "-._~" as %XX.
std::string twilio_path_segment(std::string_view text);
// "AC" followed by 32 hexadecimal digits (either case), 34 bytes in all.
bool twilio_account_sid_check(std::string_view sid);
// "CA" followed by 32 hexadecimal digits: a call's SID.
bool twilio_call_sid_check(std::string_view sid);

// --- the request pipeline -----------------------------------------------------

// Sends with basic authentication and the 20 s limit, reads the whole body
// (invalid UTF-8 replaced by U+FFFD) and returns it for a 2xx answer; any
// other answer goes through twilio_status_error, a transport failure through
// twilio_transport_error.
Async<Result<std::string>> twilio_request_text(TwilioClient client, HttpRequest request, const i18n::Text& label);

// A time-out is `timeout`; any other failure `network` with the client's own
// description of it.
AppError twilio_transport_error(const HttpError& error);
// The error of an answer outside 200-299 (see the mapping in client.cpp).
AppError twilio_status_error(std::uint16_t status, std::string_view body, const i18n::Text& label);
// `no_credit`: the account is suspended or out of credit, with the detail.
AppError twilio_suspended_text(std::string_view detail);
// `provider` "{label}: unexpected Twilio response: {reader's text}".
AppError twilio_unexpected_error(const i18n::Text& label, std::string_view reader_text);
// `provider` "Unexpected Twilio response: {reader's text}".
AppError twilio_unexpected_error_no_label(std::string_view reader_text);

// --- generic helpers (full URLs) ---------------------------------------------

Async<Result<json::Value>> twilio_get_json(TwilioClient client, std::string url, const i18n::Text& label);
// A form body (`application/x-www-form-urlencoded`), pairs in the given order.
Async<Result<json::Value>> twilio_post_form_json(TwilioClient client, std::string url,
                                                 std::vector<std::pair<std::string, std::string>> form,
                                                 const i18n::Text& label);
// The form body of twilio_post_form_json: "name=value" pairs joined by "&".
std::string twilio_form_body(const std::vector<std::pair<std::string, std::string>>& form);
// DELETE; a resource Twilio no longer knows (not_found) counts as deleted.
Async<Status> twilio_delete(TwilioClient client, std::string url, const i18n::Text& label);

// --- endpoints ------------------------------------------------------------------

// The account's friendly name (empty when Twilio gives none); an account
// whose status is present and not exactly "active" is `no_credit`.
Async<Result<std::string>> twilio_account_fetch(TwilioClient client);
// Ends a live call: POST `Status=completed` to the call. A SID that is not a
// call's is refused (`invalid_input`) and nothing is sent.
Async<Status> twilio_call_complete(TwilioClient client, std::string call_sid);

// Sends a live call on to the instructions of `twiml` (a transfer): POST
// `Twiml` to the call. A SID that is not a call's is refused
// (`invalid_input`) and nothing is sent.
Async<Status> twilio_call_redirect(TwilioClient client, std::string call_sid, std::string twiml);

}  // namespace corvane::twilio
