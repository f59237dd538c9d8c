/*
 * Turns a provider's failed answer, or a request that got no usable answer, into an AppError whose
 * text is kept as a phrase: a text id plus its arguments. For an answer, the JSON body is parsed
 * once, the provider's explanation is taken from it, and lowercased codes and wording are searched
 * for credit and key markers, which outrank most status codes. Transport failures are sorted by
 * their kind instead, with the address stripped from the description. A refused-key error can
 * later be given shorter words by swapping its text id, which works because both texts take the
 * same arguments.
 */
#include "providers/errors.hpp"

#include <array>

#include "i18n/phrase.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
// The leading space in each language belongs to the text: this phrase fills the last placeholder
// of other texts, right after their full stop. With no explanation that placeholder gets an empty
// phrase, and no stray space or label remains.
CORVANE_TEXT(kProviderErrorDetail, "providers.error_detail", " Detaliu: {}", " Details: {}", " Dettagli: {}",
             " Detalles: {}");
// Arguments are label, label, detail. The provider is named twice in each language, so a
// translation that drops one mention would shift the detail into the wrong place.
CORVANE_TEXT(kProviderErrorCredit, "providers.error_credit",
             "Contul {} nu mai are credit sau a atins limita de plată. Verifică facturarea în contul {}.{}",
             "Your {} account is out of credit or has reached its spending limit. Check billing in your {} account.{}",
             "Il tuo account {} ha esaurito il credito o ha raggiunto il limite di spesa. Controlla la fatturazione nel tuo account {}.{}",
             "Tu cuenta de {} se ha quedado sin crédito o ha alcanzado el límite de gasto. Comprueba la facturación en tu cuenta de {}.{}");
CORVANE_TEXT(kProviderErrorKey, "providers.error_key",
             "{} a respins cheia API ({}). Verifică sau înlocuiește cheia în Furnizori cloud.{}",
             "{} rejected the API key ({}). Check or replace the key in Cloud providers.{}",
             "{} ha rifiutato la chiave API ({}). Controlla o sostituisci la chiave in Fornitori cloud.{}",
             "{} ha rechazado la clave API ({}). Comprueba o sustituye la clave en Proveedores en la nube.{}");
// Takes the same arguments in the same order as kProviderErrorKey (label, status, detail), because
// provider_key_refusal_here changes only the id and keeps the arguments.
CORVANE_TEXT(kProviderErrorKeyHere, "providers.error_key_here", "{} a respins cheia API ({}).{}",
             "{} rejected the API key ({}).{}", "{} ha rifiutato la chiave API ({}).{}",
             "{} ha rechazado la clave API ({}).{}");
CORVANE_TEXT(kProviderErrorAccess, "providers.error_access",
             "{} a refuzat accesul (403): cheia nu are permisiune pentru această operație sau model.{}",
             "{} denied access (403): the key isn't allowed to use this operation or model.{}",
             "{} ha negato l'accesso (403): la chiave non ha i permessi per questa operazione o questo modello.{}",
             "{} ha denegado el acceso (403): la clave no tiene permiso para esta operación o este modelo.{}");
CORVANE_TEXT(kProviderErrorNotFound, "providers.error_not_found",
             "{} nu găsește resursa cerută (404) — de obicei modelul sau vocea nu există pentru acest cont.{}",
             "{} can't find the requested resource (404) — usually the model or voice isn't available for this account.{}",
             "{} non trova la risorsa richiesta (404): di solito il modello o la voce non esiste per questo account.{}",
             "{} no encuentra el recurso solicitado (404): normalmente el modelo o la voz no existe para esta cuenta.{}");
// Serves both 408 and 504, so the status is an argument here, while texts for a single status have
// the number written in.
CORVANE_TEXT(kProviderErrorLate, "providers.error_late", "{} nu a răspuns la timp ({}).{}",
             "{} didn't respond in time ({}).{}", "{} non ha risposto in tempo ({}).{}",
             "{} no ha respondido a tiempo ({}).{}");
CORVANE_TEXT(kProviderErrorTooLarge, "providers.error_too_large", "Cererea este prea mare pentru {} (413).{}",
             "The request is too large for {} (413).{}", "La richiesta è troppo grande per {} (413).{}",
             "La solicitud es demasiado grande para {} (413).{}");
CORVANE_TEXT(kProviderErrorRate, "providers.error_rate",
             "{} limitează cererile (429): prea multe cereri într-un timp scurt. Reîncearcă peste câteva secunde.{}",
             "{} is rate limiting requests (429): too many requests in a short time. Try again in a few seconds.{}",
             "{} sta limitando le richieste (429): troppe richieste in poco tempo. Riprova tra qualche secondo.{}",
             "{} está limitando las solicitudes (429): demasiadas solicitudes en poco tiempo. Vuelve a intentarlo dentro de unos segundos.{}");
// The last placeholder gets the provider's explanation without the "Details:" wording, unlike the
// other response texts.
CORVANE_TEXT(kProviderErrorRefused, "providers.error_refused", "{} a refuzat cererea ({}).{}",
             "{} rejected the request ({}).{}", "{} ha rifiutato la richiesta ({}).{}",
             "{} ha rechazado la solicitud ({}).{}");
CORVANE_TEXT(kProviderErrorTemporary, "providers.error_temporary",
             "{} are o problemă temporară ({}). Reîncearcă puțin mai târziu.{}",
             "{} is having a temporary problem ({}). Try again a bit later.{}",
             "{} ha un problema temporaneo ({}). Riprova tra poco.{}",
             "{} tiene un problema temporal ({}). Vuelve a intentarlo un poco más tarde.{}");
CORVANE_TEXT(kProviderTransportTimedOut, "providers.transport_timed_out",
             "{} nu a răspuns la timp. Verifică conexiunea la internet și reîncearcă.",
             "{} didn't respond in time. Check your internet connection and try again.",
             "{} non ha risposto in tempo. Controlla la connessione a internet e riprova.",
             "{} no ha respondido a tiempo. Comprueba la conexión a internet y vuelve a intentarlo.");
CORVANE_TEXT(kProviderTransportNoConnection, "providers.transport_no_connection",
             "Nu mă pot conecta la {}. Verifică conexiunea la internet.",
             "Can't connect to {}. Check your internet connection.",
             "Impossibile connettersi a {}. Controlla la connessione a internet.",
             "No se puede conectar con {}. Comprueba la conexión a internet.");
CORVANE_TEXT(kProviderTransportBroken, "providers.transport_broken",
             "Răspunsul de la {} s-a întrerupt sau este invalid.", "The response from {} was cut off or is invalid.",
             "La risposta di {} si è interrotta o non è valida.",
             "La respuesta de {} se ha interrumpido o no es válida.");
CORVANE_TEXT(kProviderTransportNetwork, "providers.transport_network", "Eroare de rețea la {}: {}",
             "Network error with {}: {}", "Errore di rete con {}: {}", "Error de red con {}: {}");
}  // namespace texts

namespace {

using json::member;
using json::string_member;

// Takes the first source that yields something. An "error" of an unusable shape, such as a number
// or a blank string, doesn't end the search: "detail" is tried next, then the two plain strings,
// which are returned untrimmed.
std::optional<std::string> message_in(const json::Value& top) {
  for (std::string_view name : {"error", "detail"}) {
    if (const json::Value* m = member(top, name)) {
      if (auto text = error_value_message(*m)) return text;
    }
  }
  for (std::string_view name : {"err_msg", "message"}) {
    if (const std::string* s = string_member(top, name)) return *s;
  }
  return std::nullopt;
}

// At most 300 characters, with "…" when cut.
std::string cleaned(std::string_view message) {
  std::string_view t = util::trim(message);
  std::size_t pos = 0, count = 0;
  // Steps by whole characters rather than bytes, so the limit is the same for accented text and
  // the cut falls between characters.
  while (pos < t.size() && count < 300) {
    pos += util::utf8_next(t, pos).size;
    ++count;
  }
  // A text of exactly 300 characters ends here unchanged; one of 301 keeps its first 300 and gains
  // the ellipsis.
  if (pos >= t.size()) return std::string(t);
  return std::string(t.substr(0, pos)) + "\xE2\x80\xA6";
}

// Builds the lowercase text in which the markers are looked for. For JSON it holds only known code
// fields, the detail reasons and the explanation, so a marker elsewhere in the body, such as in an
// echoed input, doesn't count.
std::string search_text(std::string_view body, const Result<json::Value>& parsed,
                        const std::optional<std::string>& message) {
  // A body that isn't JSON, such as a plain text or HTML page, has no fields to pick from, so all
  // of it is searched.
  if (!parsed.ok()) return util::ascii_lower(body);
  const json::Value& top = parsed.value();
  // An empty second name marks a string at the top level; the other pairs are a member inside an
  // outer member.
  static constexpr std::array<std::array<std::string_view, 2>, 8> kPaths{{
      {"error", "code"}, {"error", "type"}, {"error", "status"}, {"detail", "code"},
      {"detail", "status"}, {"detail", "type"}, {"err_code", ""}, {"category", ""},
  }};
  std::string out;
  bool first = true;
  auto add = [&](const std::string& s) {
    if (!first) out += ' ';
    first = false;
    out += util::ascii_lower(s);
  };
  for (const auto& path : kPaths) {
    const std::string* s = nullptr;
    if (path[1].empty()) {
      s = string_member(top, path[0]);
    } else if (const json::Value* outer = member(top, path[0])) {
      s = string_member(*outer, path[1]);
    }
    if (s) add(*s);
  }
  if (const json::Value* error = member(top, "error")) {
    if (const json::Value* details = member(*error, "details"); details && details->is_array()) {
      // Reasons count as codes too: a 400 whose details hold the reason "API_KEY_INVALID" adds
      // "api_key_invalid" here, matches a key marker and ends up as unauthorized instead of a
      // plain refusal.
      for (const auto& d : *details) {
        if (const std::string* reason = string_member(d, "reason")) add(*reason);
      }
    }
  }
  // Keeps the last code and the first word of the explanation from running together into one word.
  out += ' ';
  if (message) out += util::ascii_lower(*message);
  return out;
}

// The comparison is case-sensitive and the searched text is lowercased, so markers must be written
// in lowercase.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> markers) {
  for (auto m : markers) {
    if (text.find(m) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> error_value_message(const json::Value& v) {
  if (v.is_string()) {
    std::string_view t = util::trim(v.get_ref<const std::string&>());
    // Nothing, rather than an empty string, lets message_in go on to its next source.
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  if (v.is_object()) {
    const json::Value* m = member(v, "message");
    // The fallback depends on "message" being absent, not on its type: {"message": 5, "msg": "x"}
    // yields nothing.
    if (!m) m = member(v, "msg");
    if (m && m->is_string()) return std::string(util::trim(m->get_ref<const std::string&>()));
    return std::nullopt;
  }
  // Only the first entry of a list of errors is reported. The emptiness check must come before
  // front(), which needs an element.
  if (v.is_array() && !v.empty()) {
    const json::Value& first = v.front();
    const json::Value* m = member(first, "msg");
    if (!m) m = member(first, "message");
    if (m && m->is_string()) return m->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> provider_error_message(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed.ok()) return std::nullopt;
  return message_in(parsed.value());
}

AppError provider_error_from_response(std::string_view label, std::uint16_t status, std::string_view body) {
  // The parsed body is kept because both the explanation and the marker search read it.
  auto parsed = json::parse(body);
  std::optional<std::string> message;
  if (parsed.ok()) message = message_in(parsed.value());
  // Worded again in the language of the moment a kept error is shown.
  i18n::Phrase detail = i18n::phrase_plain(std::string());
  std::string short_suffix;
  if (message) {
    std::string c = cleaned(*message);
    detail = i18n::phrase(texts::kProviderErrorDetail, c);
    short_suffix = " " + c;
  }
  // Searches the full explanation, not the shortened one, so a marker past the 300th character
  // still counts.
  const std::string search = search_text(body, parsed, message);
  const bool credit = contains_any(search, {"insufficient_quota", "quota_exceeded", "insufficient_credits",
                                            "payment_required", "billing", "credit balance",
                                            "asr_payment_required", "not enough credits",
                                            "exceeded your current quota"});
  const bool key = contains_any(search, {"api_key_invalid", "invalid_api_key", "invalid_auth",
                                         "authentication_error", "invalid x-api-key", "incorrect api key"});
  using i18n::phrase;
  // Tested before the key markers and the status switch, since exhausted credit can arrive under
  // another status: a 429 with the code "insufficient_quota" becomes no_credit here, not
  // rate_limited, so the user isn't told to retry in a few seconds.
  if (status == 402 || credit) return app_error_phrase(codes::no_credit, phrase(texts::kProviderErrorCredit, label, label, detail));
  // A key marker also wins over the status, so this text shows the real number, which need not be
  // 401.
  if (status == 401 || key) return app_error_phrase(codes::unauthorized, phrase(texts::kProviderErrorKey, label, status, detail));
  switch (status) {
    case 403: return app_error_phrase(codes::unauthorized, phrase(texts::kProviderErrorAccess, label, detail));
    case 404: return app_error_phrase(codes::provider, phrase(texts::kProviderErrorNotFound, label, detail));
    case 408:
    case 504: return app_error_phrase(codes::timeout, phrase(texts::kProviderErrorLate, label, status, detail));
    case 413: return app_error_phrase(codes::provider, phrase(texts::kProviderErrorTooLarge, label, detail));
    case 429: return app_error_phrase(codes::rate_limited, phrase(texts::kProviderErrorRate, label, detail));
    default: break;
  }
  // Takes each status up to 499 not handled above, such as 400 or 422; a 400 explained as "bad
  // voice" ends in "rejected the request (400). bad voice". From 500 up, except 504, the failure
  // is reported as temporary.
  if (status <= 499) return app_error_phrase(codes::provider, phrase(texts::kProviderErrorRefused, label, status, short_suffix));
  return app_error_phrase(codes::provider_unavailable, phrase(texts::kProviderErrorTemporary, label, status, detail));
}

AppError provider_error_from_transport(std::string_view label, const HttpError& failure) {
  using i18n::phrase;
  switch (failure.kind) {
    case HttpError::Kind::timeout:
      return app_error_phrase(codes::timeout, phrase(texts::kProviderTransportTimedOut, label));
    case HttpError::Kind::connect:
      return app_error_phrase(codes::network, phrase(texts::kProviderTransportNoConnection, label));
    case HttpError::Kind::body:
      return app_error_phrase(codes::provider, phrase(texts::kProviderTransportBroken, label));
    // Leaves the switch for the general network error below, the only transport text that includes
    // the failure's description.
    case HttpError::Kind::request:
      break;
  }
  return app_error_phrase(codes::network, phrase(texts::kProviderTransportNetwork, label, failure.description_without_url()));
}

std::string HttpError::description_without_url() const {
  // This check is also what lets the loop below end: an empty string is found at position 0 every
  // time and erasing it changes nothing.
  if (url.empty()) return description;
  std::string out = description;
  for (std::size_t at; (at = out.find(url)) != std::string::npos;) out.erase(at, url.size());
  // "... for url (): cause" reads oddly once the address is gone.
  for (std::string_view empty : {" for url ()", " ()", " (url )", "()"}) {
    // Longer leftovers go first. With U as the address, "failed for url (U): reset" becomes
    // "failed for url (): reset" and then "failed: reset"; removing " ()" first would leave
    // "failed for url: reset".
    for (std::size_t at; (at = out.find(empty)) != std::string::npos;) out.erase(at, empty.size());
  }
  return out;
}

AppError provider_key_refusal_here(AppError error) {
  // Compares the text id, not the error code, because a 403 is also unauthorized but has different
  // words that must stay.
  if (!error.words || error.words->code != texts::kProviderErrorKey.id) return error;
  // The copy keeps the label, status and detail already filled in; only the id that selects the
  // wording is replaced.
  i18n::Phrase here = *error.words;
  here.code = std::string(texts::kProviderErrorKeyHere.id);
  return app_error_phrase(error.code, std::move(here));
}

}  // namespace corvane
