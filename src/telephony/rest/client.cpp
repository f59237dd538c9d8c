#include "telephony/rest/client.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "db/access.hpp"
#include "db/calls.hpp"
#include "db/module_keys.hpp"
#include "engine/memory/engine_lists.hpp"
#include "json/record.hpp"
#include "models/numbers/carrier_numbers.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "util/text.hpp"

namespace corvane::twilio {

namespace texts {
// clang-format off
CORVANE_TEXT(kLabelAccount, "twilio.label.account",
             "Contul Twilio", "Twilio account", "Account Twilio", "Cuenta de Twilio");
CORVANE_TEXT(kLabelNumberList, "twilio.label.number_list",
             "Lista de numere", "Number list", "Elenco dei numeri", "Lista de números");
CORVANE_TEXT(kMissingKey, "twilio.missing_key",
             "Contul Twilio nu este conectat. Conectează-l în Numere și SIP.",
             "The Twilio account isn't connected. Connect it in Numbers & SIP.",
             "L'account Twilio non è collegato. Collegalo da Numeri e SIP.",
             "La cuenta de Twilio no está conectada. Conéctala desde Números y SIP.");
CORVANE_TEXT(kTimeout, "twilio.timeout",
             "Twilio nu a răspuns la timp. Verifică conexiunea la internet.",
             "Twilio didn't respond in time. Check your internet connection.",
             "Twilio non ha risposto in tempo. Controlla la connessione a internet.",
             "Twilio no ha respondido a tiempo. Comprueba la conexión a internet.");
CORVANE_TEXT(kNetwork, "twilio.network",
             "Nu am putut contacta Twilio: {}", "Couldn't reach Twilio: {}", "Impossibile contattare Twilio: {}",
             "No se ha podido contactar con Twilio: {}");
CORVANE_TEXT(kSuspended, "twilio.suspended",
             "Contul Twilio e suspendat sau fără credit ({}). Alimentează sau reactivează contul în consola Twilio.",
             "The Twilio account is suspended or out of credit ({}). Top up or reactivate the account in the Twilio console.",
             "L'account Twilio è sospeso o senza credito ({}). Ricarica o riattiva l'account nella console Twilio.",
             "La cuenta de Twilio está suspendida o sin saldo ({}). Recarga o reactiva la cuenta en la consola de Twilio.");
CORVANE_TEXT(kNotFound, "twilio.not_found",
             "{}: nu există în contul Twilio ({}).", "{}: not found in the Twilio account ({}).",
             "{}: non esiste nell'account Twilio ({}).", "{}: no existe en la cuenta de Twilio ({}).");
CORVANE_TEXT(kUnauthorized, "twilio.unauthorized",
             "Twilio refuză accesul ({}): contul poate fi suspendat sau fără credit, ori Account SID / Auth Token s-au schimbat.",
             "Twilio is refusing access ({}): the account may be suspended or out of credit, or the Account SID / Auth Token changed.",
             "Twilio rifiuta l'accesso ({}): l'account può essere sospeso o senza credito, oppure Account SID / Auth Token sono cambiati.",
             "Twilio deniega el acceso ({}): la cuenta puede estar suspendida o sin saldo, o bien el Account SID / Auth Token han cambiado.");
CORVANE_TEXT(kProviderError, "twilio.provider_error",
             "{}: Twilio a răspuns cu eroare: {}", "{}: Twilio returned an error: {}",
             "{}: Twilio ha risposto con un errore: {}", "{}: Twilio ha respondido con un error: {}");
CORVANE_TEXT(kUnexpected, "twilio.unexpected",
             "{}: răspuns Twilio neașteptat: {}", "{}: unexpected Twilio response: {}",
             "{}: risposta Twilio inattesa: {}", "{}: respuesta inesperada de Twilio: {}");
CORVANE_TEXT(kUnexpectedNoLabel, "twilio.unexpected_no_label",
             "Răspuns Twilio neașteptat: {}", "Unexpected Twilio response: {}", "Risposta Twilio inattesa: {}",
             "Respuesta inesperada de Twilio: {}");
CORVANE_TEXT(kCodeSuffix, "twilio.code_suffix",
             "{} (cod Twilio {})", "{} (Twilio code {})", "{} (codice Twilio {})", "{} (código de Twilio {})");
CORVANE_TEXT(kAccountState, "twilio.account_state", "stare: {}", "status: {}", "stato: {}", "estado: {}");
CORVANE_TEXT(kCallSidInvalid, "twilio.call_sid_invalid",
             "Identificatorul apelului Twilio nu este valid.", "The Twilio call ID isn't valid.",
             "L'identificativo della chiamata Twilio non è valido.",
             "El identificador de la llamada de Twilio no es válido.");
// clang-format on
}  // namespace texts

namespace {

std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// `prefix` followed by 32 hexadecimal digits.
bool sid_of_form(std::string_view sid, std::string_view prefix) {
  if (sid.size() != 34 || !sid.starts_with(prefix)) return false;
  for (char c : sid.substr(2)) {
    if (!hex_digit(c)) return false;
  }
  return true;
}

bool looks_suspended(std::optional<std::int64_t> code, std::string_view message) {
  if (code == 10001 || code == 20005) return true;
  const std::string lower = util::ascii_lower(message);
  for (std::string_view word : {"suspended", "not active", "inactive", "closed"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// --- building clients ---------------------------------------------------------

TwilioClient twilio_client_new(HttpClient http, std::string_view base_url, std::string account_sid,
                               std::string auth_token) {
  return TwilioClient{strip_trailing_slashes(base_url), std::move(account_sid), std::move(auth_token),
                      std::move(http)};
}

std::string twilio_api_base(db::DbLock& db) {
  auto stored = db::db_twilio_api_base_get(db);
  if (!stored || !stored.value() || util::trim(**stored).empty()) return std::string(kDefaultApiBase);
  return strip_trailing_slashes(**stored);
}

Result<std::optional<TwilioClient>> twilio_client_from_store(db::DbLock& db, const SecretVault& vault,
                                                             HttpClient http) {
  CV_TRY(sid, db::db_twilio_account_sid_get(db));
  if (!sid || sid->empty()) return std::optional<TwilioClient>();
  CV_TRY(token, secret_get(vault, kAuthTokenSecret));
  if (!token || token->empty()) return std::optional<TwilioClient>();
  return std::optional<TwilioClient>(
      twilio_client_new(std::move(http), twilio_api_base(db), std::move(*sid), std::move(*token)));
}

AppError twilio_missing_key_error() { return app_error_with_message(codes::missing_key, i18n::tr(texts::kMissingKey)); }

Result<TwilioClient> twilio_client_or_missing_key(db::DbLock& db, const SecretVault& vault, HttpClient http) {
  CV_TRY(client, twilio_client_from_store(db, vault, std::move(http)));
  if (!client) return twilio_missing_key_error();
  return std::move(*client);
}

Result<TwilioServerlessClient> twilio_serverless_client_load(std::shared_ptr<db::DbLock> db, SecretVault vault,
                                                             HttpClient http) {
  CV_TRY(rest, twilio_client_or_missing_key(*db, vault, std::move(http)));
  TwilioServerlessClient out;
  out.rest = std::move(rest);
  using telephony::provision::setting_or_default;
  out.serverless_base = setting_or_default(*db, db::keys::kTwilioServerlessBase, kDefaultServerlessBase);
  out.upload_base = setting_or_default(*db, db::keys::kTwilioServerlessUploadBase, kDefaultServerlessUploadBase);
  out.db = std::move(db);
  out.vault = std::move(vault);
  return out;
}

// --- addresses and checks -----------------------------------------------------

std::string twilio_path_segment(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

std::string twilio_account_url(const TwilioClient& client, std::string_view path) {
  std::string url = client.base_url;
  url += kAccountsPath;
  url += twilio_path_segment(client.account_sid);
  url += path;
  return url;
}

bool twilio_account_sid_check(std::string_view sid) { return sid_of_form(sid, "AC"); }
bool twilio_call_sid_check(std::string_view sid) { return sid_of_form(sid, "CA"); }

// --- errors -------------------------------------------------------------------

AppError twilio_transport_error(const HttpError& error) {
  if (error.kind == HttpError::Kind::timeout) return app_error_with_message(codes::timeout, i18n::tr(texts::kTimeout));
  return app_error_with_message(codes::network, i18n::tr(texts::kNetwork, error.description_without_url()));
}

AppError twilio_suspended_text(std::string_view detail) {
  return app_error_with_message(codes::no_credit, i18n::tr(texts::kSuspended, detail));
}

AppError twilio_unexpected_error(const i18n::Text& label, std::string_view reader_text) {
  return app_error_with_message(codes::provider, i18n::tr(texts::kUnexpected, i18n::pick(label), reader_text));
}

AppError twilio_unexpected_error_no_label(std::string_view reader_text) {
  return app_error_with_message(codes::provider, i18n::tr(texts::kUnexpectedNoLabel, reader_text));
}

// The body's integer `code` and text `message` (a body that is not a JSON
// object, or lacks them, gives neither); the detail is the trimmed message
// (kept even when empty) with the code suffix, else "HTTP {status}". A
// suspension-looking answer is `no_credit` only among the 4xx answers.
AppError twilio_status_error(std::uint16_t status, std::string_view body, const i18n::Text& label) {
  std::optional<std::int64_t> code;
  std::optional<std::string> message;
  if (auto doc = json::parse(body); doc && doc->is_object()) {
    if (auto it = doc->find("code"); it != doc->end() && it->is_number_integer()) {
      if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
        code.reset();
      } else {
        code = it->get<std::int64_t>();
      }
    }
    if (auto it = doc->find("message"); it != doc->end() && it->is_string()) message = it->get<std::string>();
  }
  const bool suspended = looks_suspended(code, message.value_or(""));
  std::string detail;
  if (message) {
    detail = std::string(util::trim(*message));
    if (code) detail = i18n::tr(texts::kCodeSuffix, detail, *code);
  } else {
    detail = "HTTP " + std::to_string(status);
  }
  if ((suspended && status >= 400 && status <= 499) || status == 402) return twilio_suspended_text(detail);
  if (status == 404) {
    return app_error_with_message(codes::not_found, i18n::tr(texts::kNotFound, i18n::pick(label), detail));
  }
  if (status == 401 || status == 403) {
    return app_error_with_message(codes::unauthorized, i18n::tr(texts::kUnauthorized, status));
  }
  return app_error_with_message(codes::provider, i18n::tr(texts::kProviderError, i18n::pick(label), detail));
}

// --- the request pipeline -----------------------------------------------------

Async<Result<std::string>> twilio_request_text(TwilioClient client, HttpRequest request, const i18n::Text& label) {
  request.basic_auth(client.account_sid, client.auth_token);
  request.with_timeout(kRequestTimeout);
  auto send = client.http.send(std::move(request));
  auto sent = co_await std::move(send);
  if (!sent) co_return twilio_transport_error(sent.error());
  HttpResponse response = std::move(sent).value();
  auto read = response.read_all();
  auto body = co_await std::move(read);
  if (!body) co_return twilio_transport_error(body.error());
  std::string text = util::utf8_lossy(body.value());
  if (!response.success()) co_return twilio_status_error(response.status(), text, label);
  co_return text;
}

namespace {

Result<json::Value> body_json(Result<std::string> body, const i18n::Text& label) {
  if (!body) return std::move(body).error();
  auto doc = json::parse(body.value());
  if (!doc) return twilio_unexpected_error(label, doc.error().message);
  return std::move(doc).value();
}

}  // namespace

Async<Result<json::Value>> twilio_get_json(TwilioClient client, std::string url, const i18n::Text& label) {
  auto op = twilio_request_text(std::move(client), HttpRequest::get(std::move(url)), label);
  auto body = co_await std::move(op);
  co_return body_json(std::move(body), label);
}

std::string twilio_form_body(const std::vector<std::pair<std::string, std::string>>& form) {
  std::string body;
  for (const auto& pair : engine::form_pairs(form)) {
    if (!body.empty()) body.push_back('&');
    body += pair;
  }
  return body;
}

Async<Result<json::Value>> twilio_post_form_json(TwilioClient client, std::string url,
                                                 std::vector<std::pair<std::string, std::string>> form,
                                                 const i18n::Text& label) {
  HttpRequest request = HttpRequest::post(std::move(url));
  request.bytes(twilio_form_body(form), "application/x-www-form-urlencoded");
  auto op = twilio_request_text(std::move(client), std::move(request), label);
  auto body = co_await std::move(op);
  co_return body_json(std::move(body), label);
}

Async<Status> twilio_delete(TwilioClient client, std::string url, const i18n::Text& label) {
  auto op = twilio_request_text(std::move(client), HttpRequest::make("DELETE", std::move(url)), label);
  auto body = co_await std::move(op);
  if (!body && !body.error().is(codes::not_found)) co_return std::move(body).error();
  co_return Status{};
}

// --- endpoints ------------------------------------------------------------------

Async<Result<std::string>> twilio_account_fetch(TwilioClient client) {
  std::string url = twilio_account_url(client, ".json");
  auto op = twilio_request_text(std::move(client), HttpRequest::get(std::move(url)), texts::kLabelAccount);
  auto body = co_await std::move(op);
  if (!body) co_return std::move(body).error();
  auto account = json::read_text<numbers::twilio::Account>(body.value());
  if (!account) co_return twilio_unexpected_error(texts::kLabelAccount, account.error().message);
  if (account->status && *account->status != "active") {
    co_return twilio_suspended_text(i18n::tr(texts::kAccountState, *account->status));
  }
  co_return account->friendly_name.value_or("");
}

namespace {

// One form field posted to a live call.
Async<Status> twilio_call_update(TwilioClient client, std::string call_sid, std::string name, std::string value) {
  if (!twilio_call_sid_check(call_sid)) {
    co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kCallSidInvalid));
  }
  HttpRequest request = HttpRequest::post(twilio_account_url(client, "/Calls/" + call_sid + ".json"));
  request.bytes(twilio_form_body({{std::move(name), std::move(value)}}), "application/x-www-form-urlencoded");
  auto op = twilio_request_text(std::move(client), std::move(request), db::texts::kCallSubject);
  auto body = co_await std::move(op);
  if (!body) co_return std::move(body).error();
  co_return Status{};
}

}  // namespace

Async<Status> twilio_call_complete(TwilioClient client, std::string call_sid) {
  return twilio_call_update(std::move(client), std::move(call_sid), "Status", "completed");
}

Async<Status> twilio_call_redirect(TwilioClient client, std::string call_sid, std::string twiml) {
  return twilio_call_update(std::move(client), std::move(call_sid), "Twiml", std::move(twiml));
}

}  // namespace corvane::twilio
