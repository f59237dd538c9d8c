#pragma once
// The application's one client of the Zadarma REST interface (version 1):
// one signed request at a time (see sign.hpp), a 20 s limit on the whole
// exchange, and every answer turned into the parsed JSON answer or one
// AppError worded for the user (codes timeout, network, unauthorized,
// rate_limited, no_credit, not_found, provider_unavailable, provider). On
// top of it, the calls the rest of the application needs. Nothing here logs,
// retries or keeps state.
//
// The loader reads the database and the secret vault: run it on the
// blocking pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "json/value.hpp"
#include "base/result.hpp"
#include "models/numbers/carrier_lists.hpp"
#include "providers/http/client.hpp"
#include "secrets/vault.hpp"
#include "telephony/zadarma/sign.hpp"

namespace corvane::zadarma {

template <class T>
using Async = boost::asio::awaitable<T>;

inline constexpr std::string_view kDefaultApiBase = "https://api.zadarma.com";
inline constexpr std::string_view kApiKeySecret = "provider:zadarma_api_key";
inline constexpr std::string_view kApiSecretSecret = "provider:zadarma_api_secret";
inline constexpr auto kRequestTimeout = std::chrono::seconds(20);

// A plain value, cheap to copy; built for each use, never cached. The
// secret never leaves the process: it only keys the signature.
struct ZadarmaClient {
  std::string api_base;  // no trailing "/"
  std::string api_key;
  std::string api_secret;
  HttpClient http;
};

enum class Method : std::uint8_t { get, put, post };

struct ZadarmaBalance {
  double balance = 0;
  std::string currency;  // "USD" when the answer names none
};

// One direct number of the account, as `/v1/direct_numbers/` lists it.
struct ZadarmaDirectNumber {
  std::string number;  // never empty
  std::string status;
  std::optional<std::string> sip;       // the SIP id the number is routed to
  std::optional<std::string> sip_name;
  std::optional<std::string> name;      // `number_name`, else `description`
};

// One SIP line of the account, as `/v1/sip/` lists it.
struct ZadarmaSipLine {
  std::string id;
  std::string display_name;
};

namespace texts {
extern const i18n::Text kLabelBalance;      // "Account balance"
extern const i18n::Text kLabelNumberList;   // "Number list"
extern const i18n::Text kLabelPbxExtension; // "The Zadarma PBX extension"
extern const i18n::Text kLabelSipLogin;     // "The Zadarma SIP login"
extern const i18n::Text kLabelPbx;          // "The Zadarma PBX"
extern const i18n::Text kMissingKey;        // "The Zadarma account isn't connected. …"
}  // namespace texts

// --- building clients ---------------------------------------------------------

// Every trailing "/" of the base removed, the key and secret trimmed.
ZadarmaClient zadarma_client_new(HttpClient http, std::string_view api_base, std::string_view key,
                                 std::string_view secret);
// The setting `zadarma.api_base` without its trailing "/" characters, or
// the public base when it cannot be read, is absent or blank.
std::string zadarma_api_base(db::DbLock& db);
// None when the key or the secret is absent or blank; the vault's error as it is.
Result<std::optional<ZadarmaClient>> zadarma_client_load(db::DbLock& db, const SecretVault& vault, HttpClient http);
// `missing_key` "The Zadarma account isn't connected. Connect it in Numbers & SIP."
AppError zadarma_missing_key_error();

// --- the request ----------------------------------------------------------------

// The signed request: parameters (with format=json) in the query for GET,
// as a form body for PUT and POST. The parsed answer when its `status` is
// "success"; every other outcome an error.
Async<Result<json::Value>> zadarma_request(ZadarmaClient client, Method method, std::string path, Params params,
                                           const i18n::Text& label);

// A time-out is `timeout`; any other failure `network` with the client's
// own description of it (the address left out).
AppError zadarma_transport_error(const HttpError& error);
// A refused answer, by its status and its `message` (mapping in api.cpp).
AppError zadarma_api_error(std::uint16_t status, std::string_view body, const i18n::Text& label);
// `provider` "{label}: unexpected Zadarma response: {what}".
AppError zadarma_unexpected_response_error(const i18n::Text& label, std::string_view what);

// --- answers --------------------------------------------------------------------

// The text of an answer field: a JSON number's decimal text, a string
// trimmed when something is left; else none (missing counts as null).
std::optional<std::string> zadarma_field_text(const json::Value& object, std::string_view key);
std::optional<ZadarmaDirectNumber> zadarma_direct_number_read(const json::Value& element);
std::optional<ZadarmaSipLine> zadarma_sip_line_read(const json::Value& element);
// The entry the number lists are built from: the SIP name first, else the SIP id.
numbers::ZadarmaNumberEntry zadarma_number_entry(const ZadarmaDirectNumber& number);

// --- calls ------------------------------------------------------------------------

Async<Result<ZadarmaBalance>> zadarma_balance(ZadarmaClient client);
// In the answer's order; an answer without an `info` list is an empty list.
Async<Result<std::vector<ZadarmaDirectNumber>>> zadarma_direct_numbers(ZadarmaClient client);
// The direct number written exactly as `number`; else `not_found`
// "The number {} is no longer in the Zadarma account."
Async<Result<ZadarmaDirectNumber>> zadarma_direct_number_find(ZadarmaClient client, std::string number);
// The account's SIP logins (`id` of the `sips` list), in the answer's order.
Async<Result<std::vector<ZadarmaSipLine>>> zadarma_sip_lines(ZadarmaClient client);
Async<Status> zadarma_set_sip_id(ZadarmaClient client, std::string number, std::string sip_id);
// Switches the extension's redirection on (`destination` reduced to its
// digits when `type` is "phone").
Async<Status> zadarma_pbx_redirection_set(ZadarmaClient client, std::string extension, std::string type,
                                          std::string destination, std::string condition);
Async<Status> zadarma_pbx_redirection_off(ZadarmaClient client, std::string extension);
Async<Status> zadarma_sip_redirection_to_phone(ZadarmaClient client, std::string sip_id, std::string destination,
                                               std::string condition);
Async<Status> zadarma_sip_redirection_status(ZadarmaClient client, std::string sip_id, bool on);

}  // namespace corvane::zadarma
