/*
 * Talks to the Zadarma REST API. Credentials from the vault become a client value, and each call
 * hands that client, a path, its parameters and a label to one request function, which signs,
 * sends and checks the answer. Transport failures, refusals and unreadable answers become
 * application errors there, so the calls only pass errors on and pick fields out of a document
 * already known to report success. The field readers tolerate missing or oddly typed members, and
 * lists drop the entries they cannot use.
 */
#include "telephony/zadarma/api.hpp"

#include "db/access.hpp"
#include "db/numbers.hpp"
#include "models/results/text_helpers.hpp"
#include "telephony/carrier_answers.hpp"
#include "util/text.hpp"

namespace corvane::zadarma {

namespace texts {
// clang-format off
CORVANE_TEXT(kLabelBalance, "zadarma.label.balance",
             "Soldul contului", "Account balance", "Saldo dell'account", "Saldo de la cuenta");
CORVANE_TEXT(kLabelNumberList, "zadarma.label.number_list",
             "Lista de numere", "Number list", "Elenco dei numeri", "Lista de números");
CORVANE_TEXT(kLabelPbxExtension, "zadarma.label.pbx_extension",
             "Extensia de centrală Zadarma", "The Zadarma PBX extension", "L'interno del centralino Zadarma",
             "La extensión de la centralita de Zadarma");
CORVANE_TEXT(kLabelSipLogin, "zadarma.label.sip_login",
             "Login-ul SIP Zadarma", "The Zadarma SIP login", "Il login SIP Zadarma", "El login SIP de Zadarma");
CORVANE_TEXT(kLabelPbx, "zadarma.label.pbx",
             "Centrala Zadarma", "The Zadarma PBX", "Il centralino Zadarma", "La centralita de Zadarma");
CORVANE_TEXT(kMissingKey, "zadarma.missing_key",
             "Contul Zadarma nu este conectat. Conectează-l în Numere și SIP.",
             "The Zadarma account isn't connected. Connect it in Numbers & SIP.",
             "L'account Zadarma non è collegato. Collegalo da Numeri e SIP.",
             "La cuenta de Zadarma no está conectada. Conéctala desde Números y SIP.");
CORVANE_TEXT(kTimeout, "zadarma.timeout",
             "Zadarma nu a răspuns la timp. Verifică conexiunea la internet.",
             "Zadarma didn't respond in time. Check your internet connection.",
             "Zadarma non ha risposto in tempo. Controlla la connessione a internet.",
             "Zadarma no ha respondido a tiempo. Comprueba la conexión a internet.");
CORVANE_TEXT(kNetwork, "zadarma.network",
             "Nu am putut contacta Zadarma: {}", "Couldn't reach Zadarma: {}", "Impossibile contattare Zadarma: {}",
             "No se ha podido contactar con Zadarma: {}");
// Takes a single value, the detail. The label is left out because a rejected key concerns the
// whole account and not the thing asked for.
CORVANE_TEXT(kUnauthorized, "zadarma.unauthorized",
             "Zadarma a respins cheia API ({}): verifică cheia și secretul din contul Zadarma (Setări → Integrări și API → Chei).",
             "Zadarma rejected the API key ({}): check the key and secret in your Zadarma account (Settings → Integrations and API → Keys).",
             "Zadarma ha rifiutato la chiave API ({}): controlla la chiave e il segreto nell'account Zadarma (Impostazioni → Integrazioni e API → Chiavi).",
             "Zadarma ha rechazado la clave API ({}): comprueba la clave y el secreto en la cuenta de Zadarma (Ajustes → Integraciones y API → Claves).");
// From here to kUnexpected the first slot is the label of what was asked for and the second is the
// detail. The order must be the same in all four languages, because the values are filled in by
// position.
CORVANE_TEXT(kRateLimited, "zadarma.rate_limited",
             "{}: prea multe cereri către Zadarma; reîncerc mai târziu ({}).",
             "{}: too many requests to Zadarma; try again later ({}).",
             "{}: troppe richieste a Zadarma; riprova più tardi ({}).",
             "{}: demasiadas solicitudes a Zadarma; vuelve a intentarlo más tarde ({}).");
CORVANE_TEXT(kNoCredit, "zadarma.no_credit",
             "{}: creditul Zadarma nu ajunge ({}).", "{}: the Zadarma credit isn't enough ({}).",
             "{}: il credito Zadarma non basta ({}).", "{}: el saldo de Zadarma no es suficiente ({}).");
CORVANE_TEXT(kNotFound, "zadarma.not_found",
             "{}: nu există în contul Zadarma ({}).", "{}: not found in the Zadarma account ({}).",
             "{}: non esiste nell'account Zadarma ({}).", "{}: no existe en la cuenta de Zadarma ({}).");
CORVANE_TEXT(kUnavailable, "zadarma.unavailable",
             "{}: Zadarma nu răspunde acum ({}).", "{}: Zadarma isn't responding right now ({}).",
             "{}: Zadarma non risponde ora ({}).", "{}: Zadarma no responde ahora ({}).");
CORVANE_TEXT(kProviderError, "zadarma.provider_error",
             "{}: Zadarma a răspuns cu eroare: {}", "{}: Zadarma returned an error: {}",
             "{}: Zadarma ha risposto con un errore: {}", "{}: Zadarma ha respondido con un error: {}");
CORVANE_TEXT(kUnexpected, "zadarma.unexpected",
             "{}: răspuns Zadarma neașteptat: {}", "{}: unexpected Zadarma response: {}",
             "{}: risposta Zadarma inattesa: {}", "{}: respuesta inesperada de Zadarma: {}");
CORVANE_TEXT(kNumberGone, "zadarma.number_gone",
             "Numărul {} nu mai e în contul Zadarma.", "The number {} is no longer in the Zadarma account.",
             "Il numero {} non è più nell'account Zadarma.", "El número {} ya no está en la cuenta de Zadarma.");
// clang-format on
}  // namespace texts

namespace {

// A plain, case-sensitive substring search: the caller lowers the text first, and the words must
// be given in lower case. An empty text matches none of the words used here.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// For calls where only success or failure matters: the answer document is dropped once the request
// function has accepted it. `label` is held by reference across the wait, so it must outlive the
// request, as the namespace-level texts passed here do.
Async<Status> request_done(ZadarmaClient client, Method method, std::string path, Params params,
                           const i18n::Text& label) {
  auto op = zadarma_request(std::move(client), method, std::move(path), std::move(params), label);
  auto answer = co_await std::move(op);
  if (!answer) co_return std::move(answer).error();
  co_return Status{};
}

}  // namespace

// --- building clients ---------------------------------------------------------

ZadarmaClient zadarma_client_new(HttpClient http, std::string_view api_base, std::string_view key,
                                 std::string_view secret) {
  // The request paths begin with a slash, so a base ending in one would give "//v1/sip/". Key and
  // secret are trimmed here, once, because the signing step receives them exactly as the client
  // holds them.
  return ZadarmaClient{telephony::base_without_trailing_slashes(api_base), std::string(util::trim(key)), std::string(util::trim(secret)),
                       std::move(http)};
}

// A failed read, a missing value and a blank one all lead to the default base, so this function
// has no error to report.
std::string zadarma_api_base(db::DbLock& db) {
  auto stored = db::db_zadarma_api_base_get(db);
  if (!stored || !stored.value() || util::trim(**stored).empty()) return std::string(kDefaultApiBase);
  return telephony::base_without_trailing_slashes(**stored);
}

// Has three outcomes: an error when the vault cannot be read, an empty optional when the key or
// the secret is missing or blank, and otherwise a client. Callers must test both layers before
// using it.
Result<std::optional<ZadarmaClient>> zadarma_client_load(db::DbLock& db, const SecretVault& vault, HttpClient http) {
  CV_TRY(key, secret_get(vault, kApiKeySecret));
  if (!key || util::trim(*key).empty()) return std::optional<ZadarmaClient>();
  CV_TRY(secret, secret_get(vault, kApiSecretSecret));
  if (!secret || util::trim(*secret).empty()) return std::optional<ZadarmaClient>();
  return std::optional<ZadarmaClient>(zadarma_client_new(std::move(http), zadarma_api_base(db), *key, *secret));
}

AppError zadarma_missing_key_error() {
  return app_error_with_message(codes::missing_key, i18n::tr(texts::kMissingKey));
}

// --- errors -------------------------------------------------------------------

AppError zadarma_transport_error(const HttpError& error) {
  // A timeout gets its own code and advice; the other transport failures share the network code.
  // The description is taken without the URL, which for a GET request would show the query
  // parameters.
  if (error.kind == HttpError::Kind::timeout) return app_error_with_message(codes::timeout, i18n::tr(texts::kTimeout));
  return app_error_with_message(codes::network, i18n::tr(texts::kNetwork, error.description_without_url()));
}

// Sorts a refusal by HTTP status or by words in the message, since the API can also refuse inside
// a successful HTTP answer. The first matching test wins, so their order matters: a 404 whose
// message says "Insufficient funds" is reported as missing credit, not as not found.
AppError zadarma_api_error(std::uint16_t status, std::string_view body, const i18n::Text& label) {
  std::string detail;
  // A body that is not a JSON object, such as a proxy's HTML page, is no failure here; it only
  // leaves the detail empty.
  if (auto doc = json::parse(body); doc && doc->is_object()) {
    if (const std::string* m = json::string_member(*doc, "message")) detail = std::string(util::trim(*m));
  }
  // With no message the user sees the status, for example "HTTP 502". The word tests below use the
  // message alone and not this fallback.
  const std::string shown = detail.empty() ? "HTTP " + std::to_string(status) : detail;
  const std::string lower = util::ascii_lower(detail);
  const std::string_view l = i18n::pick(label);
  // The status alone is not enough: an answer with HTTP 200 and the message "Wrong key" is lowered
  // to "wrong key" and lands here as unauthorized.
  if (status == 401 || contains_any(lower, {"not authorized", "unauthorized", "wrong key", "signature"})) {
    return app_error_with_message(codes::unauthorized, i18n::tr(texts::kUnauthorized, shown));
  }
  if (status == 429 || contains_any(lower, {"rate limit"})) {
    return app_error_with_message(codes::rate_limited, i18n::tr(texts::kRateLimited, l, shown));
  }
  if (status == 402 || contains_any(lower, {"balance", "insufficient", "not enough money", "funds"})) {
    return app_error_with_message(codes::no_credit, i18n::tr(texts::kNoCredit, l, shown));
  }
  if (status == 404 || contains_any(lower, {"not found"})) {
    return app_error_with_message(codes::not_found, i18n::tr(texts::kNotFound, l, shown));
  }
  // Tested after the words, so a 500 whose message mentions the balance has already been returned
  // as missing credit.
  if (status >= 500 && status <= 599) {
    return app_error_with_message(codes::provider_unavailable, i18n::tr(texts::kUnavailable, l, shown));
  }
  // Takes what is left, including a 200 with an unlisted message; the carrier's own wording is
  // then shown.
  return app_error_with_message(codes::provider, i18n::tr(texts::kProviderError, l, shown));
}

// For answers that arrived but cannot be used. `what` is either the parser's message or the name
// of the member that was missing.
AppError zadarma_unexpected_response_error(const i18n::Text& label, std::string_view what) {
  return app_error_with_message(codes::provider, i18n::tr(texts::kUnexpected, i18n::pick(label), what));
}

// --- the request pipeline -----------------------------------------------------

Async<Result<json::Value>> zadarma_request(ZadarmaClient client, Method method, std::string path, Params params,
                                           const i18n::Text& label) {
  // The query is built once and the same string is both signed and sent. Building it a second
  // time, or changing it in between, could make the signature disagree with the request.
  const std::string query = sorted_query_string(std::move(params));
  std::string url = client.api_base + path;
  HttpRequest request;
  if (method == Method::get) {
    // GET carries the parameters in the URL; the other methods carry the identical string as a
    // form body.
    request = HttpRequest::get(url + "?" + query);
  } else {
    // Any method other than get and put is sent as POST.
    request = HttpRequest::make(method == Method::put ? "PUT" : "POST", std::move(url));
    request.bytes(query, "application/x-www-form-urlencoded");
  }
  // The signature is made over the path without the base, which is why `path` is kept apart from
  // `url`. A different API base therefore leaves it unchanged.
  request.header("Authorization", zadarma_authorization(client.api_key, path, query, client.api_secret));
  request.header("Accept", "application/json");
  request.with_timeout(kRequestTimeout);
  auto send = client.http.send(std::move(request));
  auto sent = co_await std::move(send);
  if (!sent) co_return zadarma_transport_error(sent.error());
  HttpResponse response = std::move(sent).value();
  auto read = response.read_all();
  auto body = co_await std::move(read);
  // Headers may arrive and the body still fail, so the read has its own check, reported like a
  // failed send.
  if (!body) co_return zadarma_transport_error(body.error());
  const std::string text = util::utf8_lossy(body.value());
  // The HTTP status is checked before parsing, so an error page that is not JSON is still
  // classified by its status and not as an unexpected response.
  if (!response.success()) co_return zadarma_api_error(response.status(), text, label);
  auto doc = json::parse(text);
  if (!doc) co_return zadarma_unexpected_response_error(label, doc.error().message);
  const std::string* status = json::string_member(*doc, "status");
  // A successful HTTP status is not enough: the document must also say "success". An answer with
  // no such member, or with one that is not a string, is treated as a refusal too.
  if (!status || *status != "success") co_return zadarma_api_error(response.status(), text, label);
  co_return std::move(doc).value();
}

// --- answers --------------------------------------------------------------------

std::optional<std::string> zadarma_field_text(const json::Value& object, std::string_view key) {
  const json::Value* v = json::member(object, key);
  if (!v) return std::nullopt;
  // Accepts the same field as a number or as text: 100 and " 100 " both give "100". Null,
  // booleans, objects and blank strings count as absent, so callers need no further test for
  // emptiness.
  if (v->is_number()) return json::dump(*v);
  if (!v->is_string()) return std::nullopt;
  const std::string_view text = util::trim(v->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<ZadarmaDirectNumber> zadarma_direct_number_read(const json::Value& element) {
  auto number = zadarma_field_text(element, "number");
  // The number is the one required field, because later requests name the entry by it; an entry
  // without one is dropped by the caller.
  if (!number) return std::nullopt;
  ZadarmaDirectNumber out;
  out.number = std::move(*number);
  out.status = zadarma_field_text(element, "status").value_or("");
  out.sip = zadarma_field_text(element, "sip");
  out.sip_name = zadarma_field_text(element, "sip_name");
  out.name = zadarma_field_text(element, "number_name");
  // The description is used only when there is no usable name; if both are missing the name stays
  // empty.
  if (!out.name) out.name = zadarma_field_text(element, "description");
  return out;
}

std::optional<ZadarmaSipLine> zadarma_sip_line_read(const json::Value& element) {
  auto id = zadarma_field_text(element, "id");
  // A line without an id cannot be addressed in a redirection request, so it is not returned. A
  // missing display name merely becomes an empty string.
  if (!id) return std::nullopt;
  return ZadarmaSipLine{std::move(*id), zadarma_field_text(element, "display_name").value_or("")};
}

// The number fills the first two fields because the record read from the carrier has no separate
// identifier for it.
numbers::ZadarmaNumberEntry zadarma_number_entry(const ZadarmaDirectNumber& number) {
  return numbers::ZadarmaNumberEntry{number.number, number.number, number.sip_name, number.sip};
}

// --- calls ------------------------------------------------------------------------

Async<Result<ZadarmaBalance>> zadarma_balance(ZadarmaClient client) {
  auto op = zadarma_request(std::move(client), Method::get, "/v1/info/balance/", {}, texts::kLabelBalance);
  auto answer = co_await std::move(op);
  if (!answer) co_return std::move(answer).error();
  // The balance must be readable as an amount: showing 0 instead would look like an empty account,
  // so its absence is an error. The currency is less strict and falls back to USD.
  auto balance = telephony::json_amount(json::member(answer.value(), "balance"));
  if (!balance) co_return zadarma_unexpected_response_error(texts::kLabelBalance, "balance");
  const std::string* currency = json::string_member(answer.value(), "currency");
  co_return ZadarmaBalance{*balance, currency ? *currency : "USD"};
}

Async<Result<std::vector<ZadarmaDirectNumber>>> zadarma_direct_numbers(ZadarmaClient client) {
  auto op = zadarma_request(std::move(client), Method::get, "/v1/direct_numbers/", {}, texts::kLabelNumberList);
  auto answer = co_await std::move(op);
  if (!answer) co_return std::move(answer).error();
  std::vector<ZadarmaDirectNumber> out;
  const json::Value* info = json::member(answer.value(), "info");
  // A successful answer without an "info" array counts as an account with no numbers, not as an
  // error.
  if (!info || !info->is_array()) co_return out;
  for (const auto& element : *info) {
    if (auto n = zadarma_direct_number_read(element)) out.push_back(std::move(*n));
  }
  co_return out;
}

// Fetches the whole list and searches it, so each lookup costs a full list request. A failed
// request keeps its own error, and not_found is returned only after a list was received.
Async<Result<ZadarmaDirectNumber>> zadarma_direct_number_find(ZadarmaClient client, std::string number) {
  auto op = zadarma_direct_numbers(std::move(client));
  auto listed = co_await std::move(op);
  if (!listed) co_return std::move(listed).error();
  for (auto& n : listed.value()) {
    // The strings must be identical, since nothing is normalised here: a leading plus on one side
    // alone prevents the match.
    if (n.number == number) co_return std::move(n);
  }
  co_return app_error_with_message(codes::not_found, i18n::tr(texts::kNumberGone, number));
}

Async<Result<std::vector<ZadarmaSipLine>>> zadarma_sip_lines(ZadarmaClient client) {
  auto op = zadarma_request(std::move(client), Method::get, "/v1/sip/", {}, texts::kLabelSipLogin);
  auto answer = co_await std::move(op);
  if (!answer) co_return std::move(answer).error();
  std::vector<ZadarmaSipLine> out;
  const json::Value* sips = json::member(answer.value(), "sips");
  // As with the numbers, a missing or differently typed list gives an empty result, and entries
  // without an id are skipped.
  if (!sips || !sips->is_array()) co_return out;
  for (const auto& element : *sips) {
    if (auto line = zadarma_sip_line_read(element)) out.push_back(std::move(*line));
  }
  co_return out;
}

// Ties a direct number to a SIP line. The label is the general number subject from the database
// texts, so a refusal names the number and not the SIP login.
Async<Status> zadarma_set_sip_id(ZadarmaClient client, std::string number, std::string sip_id) {
  return request_done(std::move(client), Method::put, "/v1/direct_numbers/set_sip_id/",
                      {{"number", std::move(number)}, {"sip_id", std::move(sip_id)}}, db::texts::kNumberSubject);
}

Async<Status> zadarma_pbx_redirection_set(ZadarmaClient client, std::string extension, std::string type,
                                          std::string destination, std::string condition) {
  // Only a phone destination is reduced to digits; for other types it may hold something other
  // than a phone number and goes out as given. The test has to come before `type` is moved into
  // the parameters.
  if (type == "phone") destination = digits_only(destination);
  return request_done(std::move(client), Method::post, "/v1/pbx/redirection/",
                      {{"pbx_number", std::move(extension)},
                       {"status", "on"},
                       {"type", std::move(type)},
                       {"destination", std::move(destination)},
                       {"condition", std::move(condition)}},
                      texts::kLabelPbxExtension);
}

// Uses the same path as the call above but sends just the extension and the status, so turning a
// redirection off needs no destination or condition.
Async<Status> zadarma_pbx_redirection_off(ZadarmaClient client, std::string extension) {
  return request_done(std::move(client), Method::post, "/v1/pbx/redirection/",
                      {{"pbx_number", std::move(extension)}, {"status", "off"}}, texts::kLabelPbxExtension);
}

// The type is fixed to phone, so the number is reduced to digits without a test. No status is
// sent: switching the redirection on or off is the separate call below, on the same path.
Async<Status> zadarma_sip_redirection_to_phone(ZadarmaClient client, std::string sip_id, std::string destination,
                                               std::string condition) {
  return request_done(std::move(client), Method::put, "/v1/sip/redirection/",
                      {{"id", std::move(sip_id)},
                       {"type", "phone"},
                       {"number", digits_only(destination)},
                       {"condition", std::move(condition)}},
                      texts::kLabelSipLogin);
}

// Sends only the line's id and the new state; the destination and condition are not part of this
// request.
Async<Status> zadarma_sip_redirection_status(ZadarmaClient client, std::string sip_id, bool on) {
  return request_done(std::move(client), Method::put, "/v1/sip/redirection/",
                      {{"id", std::move(sip_id)}, {"status", on ? "on" : "off"}}, texts::kLabelSipLogin);
}

}  // namespace corvane::zadarma
