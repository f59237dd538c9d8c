/*
 * Builds the client from stored settings, sends requests with it and turns each failure into an
 * AppError in the user's language. telnyx_request is a JSON layer over telnyx_request_text, which
 * sends, reads the body and then looks at the status. Failures before a complete answer go to
 * telnyx_transport_error, answers outside the success range to telnyx_status_error, and answers
 * that cannot be understood to telnyx_unexpected_response_error. The client is passed by value, so
 * requests share no state here.
 */
#include "telephony/telnyx/api.hpp"

#include <array>

#include "db/access.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/telnyx/readers.hpp"
#include "telephony/carrier_answers.hpp"
#include "util/text.hpp"

namespace corvane::telnyx {

namespace texts {
// clang-format off
CORVANE_TEXT(kLabelBalance, "telnyx.label.balance",
             "Soldul contului", "Account balance", "Saldo dell'account", "Saldo de la cuenta");
// Labels like this one fill the first placeholder of the error texts below and name what was being
// fetched.
CORVANE_TEXT(kLabelNumberList, "telnyx.label.number_list",
             "Lista de numere", "Number list", "Elenco dei numeri", "Lista de números");
CORVANE_TEXT(kMissingKey, "telnyx.missing_key",
             "Contul Telnyx nu este conectat. Conectează-l în Numere și SIP.",
             "The Telnyx account isn't connected. Connect it in Numbers & SIP.",
             "L'account Telnyx non è collegato. Collegalo da Numeri e SIP.",
             "La cuenta de Telnyx no está conectada. Conéctala desde Números y SIP.");
CORVANE_TEXT(kTimeout, "telnyx.timeout",
             "Telnyx nu a răspuns la timp. Verifică conexiunea la internet.",
             "Telnyx didn't respond in time. Check your internet connection.",
             "Telnyx non ha risposto in tempo. Controlla la connessione a internet.",
             "Telnyx no ha respondido a tiempo. Comprueba la conexión a internet.");
CORVANE_TEXT(kNetwork, "telnyx.network",
             "Nu am putut contacta Telnyx: {}", "Couldn't reach Telnyx: {}", "Impossibile contattare Telnyx: {}",
             "No se ha podido contactar con Telnyx: {}");
// Builds the detail that other texts then embed: a message "Not found" with code 123 becomes "Not
// found (Telnyx code 123)".
CORVANE_TEXT(kCodeSuffix, "telnyx.code_suffix",
             "{} (cod Telnyx {})", "{} (Telnyx code {})", "{} (codice Telnyx {})", "{} (código de Telnyx {})");
// Takes only the HTTP status; the label and the carrier's own message are left out of this one.
CORVANE_TEXT(kUnauthorized, "telnyx.unauthorized",
             "Telnyx a respins cheia API ({}): verifică cheia din portalul Telnyx (Account settings → Keys & Credentials → API Keys).",
             "Telnyx rejected the API key ({}): check the key in the Telnyx portal (Account settings → Keys & Credentials → API Keys).",
             "Telnyx ha rifiutato la chiave API ({}): controlla la chiave nel portale Telnyx (Account settings → Keys & Credentials → API Keys).",
             "Telnyx ha rechazado la clave API ({}): comprueba la clave en el portal de Telnyx (Account settings → Keys & Credentials → API Keys).");
// Filled in order with the label and then the detail, so a translation has to keep the two
// placeholders in that order.
CORVANE_TEXT(kNoCredit, "telnyx.no_credit",
             "{}: creditul Telnyx s-a terminat sau contul nu e activ ({}).",
             "{}: the Telnyx credit has run out or the account isn't active ({}).",
             "{}: il credito Telnyx è esaurito o l'account non è attivo ({}).",
             "{}: el saldo de Telnyx se ha agotado o la cuenta no está activa ({}).");
CORVANE_TEXT(kRateLimited, "telnyx.rate_limited",
             "{}: prea multe cereri către Telnyx; reîncerc mai târziu ({}).",
             "{}: too many requests to Telnyx; try again later ({}).",
             "{}: troppe richieste a Telnyx; riprova più tardi ({}).",
             "{}: demasiadas solicitudes a Telnyx; vuelve a intentarlo más tarde ({}).");
CORVANE_TEXT(kNotFound, "telnyx.not_found",
             "{}: nu există în contul Telnyx ({}).", "{}: not found in the Telnyx account ({}).",
             "{}: non esiste nell'account Telnyx ({}).", "{}: no existe en la cuenta de Telnyx ({}).");
CORVANE_TEXT(kUnavailable, "telnyx.unavailable",
             "{}: Telnyx nu răspunde acum ({}).", "{}: Telnyx isn't responding right now ({}).",
             "{}: Telnyx non risponde ora ({}).", "{}: Telnyx no responde ahora ({}).");
CORVANE_TEXT(kProviderError, "telnyx.provider_error",
             "{}: Telnyx a răspuns cu eroare: {}", "{}: Telnyx returned an error: {}",
             "{}: Telnyx ha risposto con un errore: {}", "{}: Telnyx ha respondido con un error: {}");
CORVANE_TEXT(kUnexpected, "telnyx.unexpected",
             "{}: răspuns Telnyx neașteptat: {}", "{}: unexpected Telnyx response: {}",
             "{}: risposta Telnyx inattesa: {}", "{}: respuesta inesperada de Telnyx: {}");
// clang-format on
}  // namespace texts

namespace {

// Compares whole codes as text. An empty code, meaning the answer carried none, matches none of
// the lists used below.
bool code_in(std::string_view code, std::initializer_list<std::string_view> list) {
  for (auto c : list) {
    if (code == c) return true;
  }
  return false;
}

}  // namespace

// Normalises both texts here, so a client built through this function can be joined with a path
// starting in "/" without doubling the slash.
TelnyxClient telnyx_client_new(HttpClient http, std::string_view api_base, std::string_view api_key) {
  return TelnyxClient{telephony::base_without_trailing_slashes(api_base), std::string(util::trim(api_key)), std::move(http)};
}

std::string telnyx_api_base(db::DbLock& db) {
  auto stored = db::db_telnyx_api_base_get(db);
  // The tests run from the outside in: the read succeeded, the setting exists, its text is not
  // blank. Each one makes the next access valid.
  if (!stored || !stored.value() || util::trim(**stored).empty()) return std::string(kDefaultApiBase);
  return telephony::base_without_trailing_slashes(**stored);
}

Result<std::optional<TelnyxClient>> telnyx_client_load(db::DbLock& db, const SecretVault& vault, HttpClient http) {
  CV_TRY(key, secret_get(vault, kApiKeySecret));
  // An empty optional means "not connected" and is a success; only a failing vault gives an error.
  // The base address is read from the database only once a key is known to exist.
  if (!key || util::trim(*key).empty()) return std::optional<TelnyxClient>();
  return std::optional<TelnyxClient>(telnyx_client_new(std::move(http), telnyx_api_base(db), *key));
}

AppError telnyx_missing_key_error() { return app_error_with_message(codes::missing_key, i18n::tr(texts::kMissingKey)); }

// Joins without escaping, so a variable part of the path must go through telnyx_path_segment
// first.
std::string telnyx_url(const TelnyxClient& client, std::string_view path) {
  std::string url = client.api_base;
  url += path;
  return url;
}

// Shares the Twilio client's escaping, so a change there also changes Telnyx paths. An id "a/b"
// becomes "a%2Fb" and stays one segment instead of addressing another resource.
std::string telnyx_path_segment(std::string_view text) { return twilio::twilio_path_segment(text); }

// --- errors -------------------------------------------------------------------

AppError telnyx_transport_error(const HttpError& error) {
  if (error.kind == HttpError::Kind::timeout) return app_error_with_message(codes::timeout, i18n::tr(texts::kTimeout));
  return app_error_with_message(codes::network, i18n::tr(texts::kNetwork, error.description_without_url()));
}

AppError telnyx_status_error(std::uint16_t status, std::string_view body, const i18n::Text& label) {
  std::string code;
  std::string message;
  // A body that cannot be read as a Telnyx error leaves both texts empty, and the status then
  // stands in for the message.
  if (auto detail = telnyx_error_body_read(body)) {
    code = std::move(detail->first);
    message = std::move(detail->second);
  }
  // A 503 with an empty body ends as "Account balance: Telnyx isn't responding right now (HTTP
  // 503)." when the label is the balance.
  if (message.empty()) message = "HTTP " + std::to_string(status);
  const std::string d = code.empty() ? message : i18n::tr(texts::kCodeSuffix, message, code);
  const std::string_view l = i18n::pick(label);
  // The order of these tests decides when status and code disagree, because a code listed here is
  // seen before any later status: a 404 carrying "10009" is reported as unauthorized, and a 429
  // carrying "20100" as no_credit.
  if (status == 401 || code_in(code, {"10009", "20001", "20002", "20003", "20006"})) {
    return app_error_with_message(codes::unauthorized, i18n::tr(texts::kUnauthorized, status));
  }
  if (status == 402 || code_in(code, {"20100", "20012"})) {
    return app_error_with_message(codes::no_credit, i18n::tr(texts::kNoCredit, l, d));
  }
  if (status == 429 || code == "10011") {
    return app_error_with_message(codes::rate_limited, i18n::tr(texts::kRateLimited, l, d));
  }
  if (status == 404) return app_error_with_message(codes::not_found, i18n::tr(texts::kNotFound, l, d));
  if (status >= 500 && status <= 599) {
    return app_error_with_message(codes::provider_unavailable, i18n::tr(texts::kUnavailable, l, d));
  }
  // Takes what is left, such as a 422 or a redirect answer that reaches this point, as long as its
  // code matched none of the lists.
  return app_error_with_message(codes::provider, i18n::tr(texts::kProviderError, l, d));
}

// Uses the same provider code as the last case of telnyx_status_error, so callers can tell the two
// apart only by the wording.
AppError telnyx_unexpected_response_error(const i18n::Text& label, std::string_view reader_text) {
  return app_error_with_message(codes::provider, i18n::tr(texts::kUnexpected, i18n::pick(label), reader_text));
}

// The bare field name takes the place of the reader's text, as in "Account balance: unexpected
// Telnyx response: balance".
AppError telnyx_response_error(const i18n::Text& label, std::string_view field) {
  return telnyx_unexpected_response_error(label, field);
}

// --- the request pipeline -----------------------------------------------------

Async<Result<std::string>> telnyx_request_text(TelnyxClient client, HttpRequest request, const i18n::Text& label) {
  // The client and the request live in the coroutine, but the label is only a reference used after
  // suspensions. It must outlive the whole exchange, as a namespace-level text does.
  request.bearer_auth(client.api_key);
  request.header("Accept", "application/json");
  request.with_timeout(kRequestTimeout);
  auto send = client.http.send(std::move(request));
  auto sent = co_await std::move(send);
  if (!sent) co_return telnyx_transport_error(sent.error());
  HttpResponse response = std::move(sent).value();
  // The body is read before the status is judged, because an error answer carries its code and
  // message there.
  auto read = response.read_all();
  auto body = co_await std::move(read);
  if (!body) co_return telnyx_transport_error(body.error());
  // Converted ahead of the status test, so the error reader and the caller both get valid UTF-8.
  std::string text = util::utf8_lossy(body.value());
  if (!response.success()) co_return telnyx_status_error(response.status(), text, label);
  co_return text;
}

Async<Result<json::Value>> telnyx_request(TelnyxClient client, HttpRequest request, const i18n::Text& label) {
  auto op = telnyx_request_text(std::move(client), std::move(request), label);
  auto body = co_await std::move(op);
  if (!body) co_return std::move(body).error();
  // A blank body is not valid JSON, but a successful answer may have one. The caller gets null as
  // a success and has to handle the absent data itself.
  if (util::trim(body.value()).empty()) co_return json::Value();
  auto doc = json::parse(body.value());
  if (!doc) co_return telnyx_unexpected_response_error(label, doc.error().message);
  co_return std::move(doc).value();
}

}  // namespace corvane::telnyx
