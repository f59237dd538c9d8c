/*
 * Turns a failed ChatGPT reply into one AppError whose message is in the interface language. The
 * body is parsed for a code, a parameter and a message, and a limit reset time is worked out from
 * the retry header or the body. A recognised code decides the result first, then the HTTP status,
 * and the generic provider error covers the rest; the request id is appended last. No state is
 * kept here: the caller passes the current time in, while the language and the system time zone
 * are looked up at the moment of the call.
 */
#include "providers/chatgpt/errors.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "i18n/language.hpp"
#include "json/value.hpp"
#include "providers/chatgpt/store.hpp"
#include "providers/errors.hpp"
#include "timezone/timezone.hpp"

namespace corvane::chatgpt {

namespace texts {
// clang-format off
CORVANE_TEXT(kRequestSuffix, "providers.chatgpt.error.request", " (cerere {})", " (request {})", " (richiesta {})", " (solicitud {})");
// Starts with a space because it fills the closing slot of the 401, 403 and 503 texts, right after
// their full stop. With no detail the slot gets an empty string and no stray gap is left.
CORVANE_TEXT(kErrorDetail, "providers.chatgpt.error.detail", " Detaliu: {}", " Details: {}", " Dettagli: {}", " Detalles: {}");
CORVANE_TEXT(kError401, "providers.chatgpt.error.401",
             "OpenAI nu a acceptat sesiunea ChatGPT (401). Reconectează-te cu ChatGPT în Furnizori cloud.{}",
             "OpenAI didn't accept the ChatGPT session (401). Reconnect with ChatGPT in Cloud providers.{}",
             "OpenAI non ha accettato la sessione ChatGPT (401). Ricollegati con ChatGPT in Fornitori cloud.{}",
             "OpenAI no ha aceptado la sesión de ChatGPT (401). Vuelve a conectarte con ChatGPT en Proveedores en la nube.{}");
CORVANE_TEXT(kError403, "providers.chatgpt.error.403",
             "OpenAI a refuzat folosirea abonamentului ChatGPT (403): o politică sau o permisiune (ex. regiunea) nu o permite.{}",
             "OpenAI refused use of the ChatGPT plan (403): a policy or permission (e.g. the region) doesn't allow it.{}",
             "OpenAI ha rifiutato l'uso dell'abbonamento ChatGPT (403): una policy o un permesso (ad es. la regione) non lo consente.{}",
             "OpenAI ha rechazado el uso de la suscripción de ChatGPT (403): una política o un permiso (p. ej. la región) no lo permite.{}");
CORVANE_TEXT(kError503, "providers.chatgpt.error.503",
             "Folosirea abonamentului ChatGPT nu este disponibilă acum (503). Reîncearcă peste puțin timp.{}",
             "Using the ChatGPT plan isn't available right now (503). Try again shortly.{}",
             "L'uso dell'abbonamento ChatGPT non è disponibile ora (503). Riprova tra poco.{}",
             "El uso de la suscripción de ChatGPT no está disponible ahora (503). Vuelve a intentarlo en breve.{}");
// Carries its own leading space for the same reason: it goes into the first slot of kUsageLimit,
// directly after a sentence.
CORVANE_TEXT(kResetAt, "providers.chatgpt.error.reset", " Limita se resetează la {}.", " The limit resets at {}.",
             " Il limite si azzera alle {}.", " El límite se restablece a las {}.");
CORVANE_TEXT(kUsageHint, "providers.chatgpt.error.usage_hint",
             "Vezi și gestionează utilizarea în ChatGPT → Setări → Utilizare ({}).",
             "See and manage usage in ChatGPT → Settings → Usage ({}).",
             "Vedi e gestisci l'utilizzo in ChatGPT → Impostazioni → Utilizzo ({}).",
             "Consulta y gestiona el uso en ChatGPT → Configuración → Uso ({}).");
// A lower-case noun phrase, since it stands in the middle of kUnsupportedCapability when no
// parameter was named.
CORVANE_TEXT(kAnOptionUsed, "providers.chatgpt.error.an_option", "o opțiune folosită", "an option used", "un'opzione usata", "una opción usada");
// Two slots in a fixed order: the optional reset sentence, then the usage hint. Only the second
// has a space before it in the text, so an empty reset still reads as one sentence, one space,
// then the hint. Each translation has to keep both slots in this order.
CORVANE_TEXT(kUsageLimit, "providers.chatgpt.error.usage_limit",
             "Ai atins limita de utilizare a abonamentului ChatGPT (a planului sau limita stabilită pentru Corvane).{} {} Dacă agentul are „Fallback local”, continuă pe LLM-ul local.",
             "You've reached the ChatGPT plan usage limit (the plan's or the one set for Corvane).{} {} If the agent has “Local fallback”, it continues on the local LLM.",
             "Hai raggiunto il limite di utilizzo dell'abbonamento ChatGPT (del piano o quello impostato per Corvane).{} {} Se l'agente ha «Riserva locale», continua sull'LLM locale.",
             "Has alcanzado el límite de uso de la suscripción de ChatGPT (el del plan o el fijado para Corvane).{} {} Si el agente tiene «Respaldo local», continúa con el LLM local.");
CORVANE_TEXT(kWorkspaceLimit, "providers.chatgpt.error.workspace_limit",
             "Ai atins limita individuală stabilită de administratorul workspace-ului ChatGPT. Cere-i să o mărească sau așteaptă resetarea. {}",
             "You've reached the individual limit set by your ChatGPT workspace admin. Ask them to raise it or wait for the reset. {}",
             "Hai raggiunto il limite individuale impostato dall'amministratore del workspace ChatGPT. Chiedigli di aumentarlo o attendi l'azzeramento. {}",
             "Has alcanzado el límite individual fijado por el administrador del workspace de ChatGPT. Pídele que lo aumente o espera a que se restablezca. {}");
CORVANE_TEXT(kNotEligible, "providers.chatgpt.error.not_eligible",
             "Planul tău ChatGPT nu include folosirea abonamentului în aplicații (e nevoie de ChatGPT Plus sau Pro), sau workspace-ul ori politica contului nu o permit. Folosește o cheie API OpenAI pentru acest agent.",
             "Your ChatGPT plan doesn't include using it in apps (ChatGPT Plus or Pro is needed), or the workspace or account policy doesn't allow it. Use an OpenAI API key for this agent.",
             "Il tuo piano ChatGPT non include l'uso dell'abbonamento nelle app (serve ChatGPT Plus o Pro), oppure il workspace o la policy dell'account non lo consentono. Usa una chiave API OpenAI per questo agente.",
             "Tu plan de ChatGPT no incluye el uso de la suscripción en aplicaciones (hace falta ChatGPT Plus o Pro), o el workspace o la política de la cuenta no lo permiten. Usa una clave API de OpenAI para este agente.");
CORVANE_TEXT(kUnsupportedCapability, "providers.chatgpt.error.capability",
             "Abonamentul ChatGPT nu acceptă {} în această cerere. Alege alt model pentru „Gândește” sau folosește o cheie API OpenAI.",
             "The ChatGPT plan doesn't support {} in this request. Choose another model for “Thinks” or use an OpenAI API key.",
             "L'abbonamento ChatGPT non supporta {} in questa richiesta. Scegli un altro modello per «Pensa» o usa una chiave API OpenAI.",
             "La suscripción de ChatGPT no admite {} en esta solicitud. Elige otro modelo para «Piensa» o usa una clave API de OpenAI.");
CORVANE_TEXT(kRouteNotSupported, "providers.chatgpt.error.route",
             "OpenAI nu acceptă această operație prin abonamentul ChatGPT (doar răspunsuri de text prin Responses API).",
             "OpenAI doesn't support this operation through the ChatGPT plan (only text responses via the Responses API).",
             "OpenAI non supporta questa operazione tramite l'abbonamento ChatGPT (solo risposte di testo tramite la Responses API).",
             "OpenAI no admite esta operación a través de la suscripción de ChatGPT (solo respuestas de texto mediante la Responses API).");
CORVANE_TEXT(kInvalidUser, "providers.chatgpt.error.invalid_user",
             "OpenAI nu a putut valida contul ChatGPT conectat. Reconectează-te cu ChatGPT în Furnizori cloud.",
             "OpenAI couldn't validate the connected ChatGPT account. Reconnect with ChatGPT in Cloud providers.",
             "OpenAI non è riuscita a convalidare l'account ChatGPT collegato. Ricollegati con ChatGPT in Fornitori cloud.",
             "OpenAI no ha podido validar la cuenta de ChatGPT conectada. Vuelve a conectarte con ChatGPT en Proveedores en la nube.");
CORVANE_TEXT(kPlanUnavailable, "providers.chatgpt.error.unavailable",
             "OpenAI nu poate verifica momentan abonamentul ChatGPT (indisponibil temporar). Reîncearcă peste puțin timp.",
             "OpenAI can't check the ChatGPT plan right now (temporarily unavailable). Try again shortly.",
             "OpenAI non può verificare al momento l'abbonamento ChatGPT (temporaneamente non disponibile). Riprova tra poco.",
             "OpenAI no puede comprobar ahora la suscripción de ChatGPT (no disponible temporalmente). Vuelve a intentarlo en breve.");
CORVANE_TEXT(kScopeNotAuthorized, "providers.chatgpt.error.scope",
             "Permisiunea acordată lui Corvane nu acoperă această operație. Reconectează-te cu ChatGPT și permite folosirea abonamentului.",
             "The permission granted to Corvane doesn't cover this operation. Reconnect with ChatGPT and allow use of the plan.",
             "Il permesso concesso a Corvane non copre questa operazione. Ricollegati con ChatGPT e consenti l'uso dell'abbonamento.",
             "El permiso concedido a Corvane no cubre esta operación. Vuelve a conectarte con ChatGPT y permite el uso de la suscripción.");
// clang-format on
}  // namespace texts

namespace {

// 20 hours in milliseconds (20 × 3,600,000). From this distance on, a reset is shown with its
// date.
constexpr std::int64_t kLongResetMs = 72'000'000;

// Returns a pointer into `v`, or null when the path is missing or holds something other than a
// string. The pointer is good only while `v` lives unchanged, so callers copy the string if they
// keep it. The contains() check comes first because at() throws on a missing path.
const std::string* string_at(const json::Value& v, const char* pointer) {
  const json::Value::json_pointer p(pointer);
  if (!v.contains(p)) return nullptr;
  const json::Value& at = v.at(p);
  return at.is_string() ? &at.get_ref<const std::string&>() : nullptr;
}

// Accepts whole JSON numbers only: a quoted number or one with a fraction, such as 12.5, yields
// nothing.
std::optional<std::int64_t> int_at(const json::Value& v, const char* pointer) {
  const json::Value::json_pointer p(pointer);
  if (!v.contains(p)) return std::nullopt;
  const json::Value& at = v.at(p);
  // Unsigned is tested before the general integer case because is_number_integer() is true for
  // unsigned values too. Without this branch a value above the int64 maximum would be converted to
  // a negative number instead of being turned down.
  if (at.is_number_unsigned()) {
    const auto u = at.get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(u);
  }
  if (at.is_number_integer()) return at.get<std::int64_t>();
  return std::nullopt;
}

// The order of the pointers is their priority. A path with the wrong type is passed over like a
// missing one, but an empty string counts as found. The result is a copy, so it outlives the
// parsed document.
std::optional<std::string> first_string(const json::Value& v, std::initializer_list<const char*> pointers) {
  for (const char* p : pointers) {
    if (const std::string* s = string_at(v, p)) return *s;
  }
  return std::nullopt;
}

// The numbers follow the order of the translations above: 1 is English, 2 and 3 are Italian and
// Spanish, and the rest falls to the Romanian quotes. The marks match those used inside the texts
// themselves.
std::string in_quotes(std::string_view text) {
  switch (ui_language_current()) {
    case 1: return fmt::format("“{}”", text);
    case 2:
    case 3: return fmt::format("«{}»", text);
    default: return fmt::format("„{}”", text);
  }
}

// Days since 1970-01-01 to a civil date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day zero to 1 March of year 0. Counting years from March puts the leap day at the end of
  // a year, so the month arithmetic below needs no leap-year case. For z = 0 this gives era 4, doe
  // 135080, yoe 369, doy 306 and mp 10, which ends as 1 January 1970.
  z += 719468;
  // 146097 is the number of days in 400 Gregorian years. The adjustment for negative z makes the
  // division round down, which keeps doe within 0 to 146096 and lets the rest be done unsigned.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = std::int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March = 0, and (153 * mp + 2) / 5 is the number of days before month mp.
  // For mp = 1 it is 31, the length of March.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began the calendar year before, so
  // they need one added.
  y += m <= 2;
}

}  // namespace

// Each field is searched on its own, in the nested `error` object first and then at the top level,
// so a body may mix the two shapes. A body that isn't JSON gives three empty fields, not a
// failure.
ChatgptErrorFields chatgpt_error_fields(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return {};
  const json::Value& v = parsed.value();
  return {first_string(v, {"/error/code", "/code"}), first_string(v, {"/error/param", "/param"}),
          first_string(v, {"/error/message", "/detail", "/message"})};
}

// Gives the reset as an absolute time in milliseconds, or nothing when no source is usable. The
// retry header wins over the body. A header that isn't a whole number of seconds, such as an HTTP
// date, doesn't end the search: the body is tried next.
std::optional<std::int64_t> chatgpt_limit_reset_at(std::optional<std::string_view> retry_after, std::string_view body,
                                                   std::int64_t now_ms) {
  if (retry_after) {
    std::string_view t = *retry_after;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    // One sign at most: from_chars takes a '-' of its own, so a '+' is
    // dropped here only when a digit follows it.
    if (t.size() > 1 && t.front() == '+' && t[1] >= '0' && t[1] <= '9') t.remove_prefix(1);
    std::int64_t seconds = 0;
    if (!t.empty() && t.front() != '+') {
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), seconds);
      // The number must fill the whole trimmed text: "120" counts, while "120s" and "1.5" stop
      // early and fall through to the body, as does a value too large for int64. With now_ms =
      // 1,000,000, "120" gives 1,120,000.
      if (ec == std::errc() && end == t.data() + t.size()) return saturating_add(now_ms, seconds_to_ms(seconds));
    }
  }
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  // An absolute time is preferred to a countdown because it doesn't depend on when now_ms was
  // taken.
  for (const char* p : {"/error/resets_at", "/resets_at"}) {
    if (auto at = int_at(parsed.value(), p)) return seconds_to_ms(*at);
  }
  for (const char* p : {"/error/resets_in_seconds", "/resets_in_seconds"}) {
    // A countdown runs from now_ms, so the caller should pass a time close to the arrival of the
    // response.
    if (auto in = int_at(parsed.value(), p)) return saturating_add(now_ms, seconds_to_ms(*in));
  }
  return std::nullopt;
}

std::string chatgpt_reset_time_text(std::int64_t reset_ms, std::int64_t now_ms) {
  const AppTimeZone zone = timezone_resolve("", timezone_system());
  // The offset is taken for the moment of the reset, not for now, so a daylight-saving change in
  // between still gives the right wall-clock time.
  const std::int64_t offset_ms = std::int64_t(zone.offset_minutes_at(reset_ms)) * 60'000;
  std::int64_t local;
  // The reset comes from remote numbers and may lie near the int64 limit, where adding the offset
  // would overflow. Such a time is shown as a dash.
  if (__builtin_add_overflow(reset_ms, offset_ms, &local)) return "—";
  std::int64_t days = local / 86'400'000, rest = local % 86'400'000;
  // C++ division rounds toward zero, so a time before 1970 leaves a negative remainder. For local
  // = -1, days 0 and rest -1 become days -1 and rest 86,399,999, that is 23:59 on 31 December
  // 1969.
  if (rest < 0) {
    rest += 86'400'000;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // The date format has room for four year digits; a year beyond that is shown as a dash too, even
  // when the reset would print as a time alone.
  if (y < -9999 || y > 9999) return "—";
  const unsigned hh = unsigned(rest / 3'600'000), mm = unsigned(rest / 60'000 % 60);
  // A clock time alone is clear for a near reset but not for one a day or more away, hence the
  // date from 20 hours on. A rest of 50,700,000 prints as 14:05. Clamping now_ms at zero keeps the
  // negation from overflowing for the smallest int64.
  if (saturating_add(reset_ms, -std::max<std::int64_t>(now_ms, 0)) >= kLongResetMs) {
    return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", d, m, y, hh, mm);
  }
  return fmt::format("{:02}:{:02}", hh, mm);
}

std::string chatgpt_usage_hint() {
  std::string_view page = kChatgptUsageUrl;
  // Drops the scheme so that the sentence shows a bare address. The constant must contain "://":
  // find() would otherwise return npos, and npos + 3 wraps round to 2, cutting two characters off
  // the front.
  page.remove_prefix(page.find("://") + 3);
  return i18n::tr(texts::kUsageHint, page);
}

// Matches the code exactly and returns nothing for an unknown one, which lets the caller go on to
// the HTTP status. Account and permission problems become `unauthorized`; limits, unsupported
// requests and temporary outages become `provider`. The reset time is used by the usage-limit code
// alone.
std::optional<AppError> chatgpt_error_from_code(std::string_view code, const std::optional<std::string>& param,
                                                std::optional<std::int64_t> reset_ms, std::int64_t now_ms) {
  auto make = [](std::string_view c, std::string m) { return std::optional<AppError>(app_error_with_message(c, std::move(m))); };
  if (code == "subscription_sharing_usage_limit_exceeded") {
    const std::string reset = reset_ms ? i18n::tr(texts::kResetAt, chatgpt_reset_time_text(*reset_ms, now_ms)) : "";
    return make(codes::provider, i18n::tr(texts::kUsageLimit, reset, chatgpt_usage_hint()));
  }
  if (code == "subscription_sharing_workplace_individual_usage_limit_exceeded") {
    return make(codes::provider, i18n::tr(texts::kWorkspaceLimit, chatgpt_usage_hint()));
  }
  if (code == "subscription_sharing_user_not_eligible") return make(codes::unauthorized, i18n::tr(texts::kNotEligible));
  if (code == "subscription_sharing_unsupported_capability") {
    // A missing and an empty parameter are treated alike, so the message never shows an empty pair
    // of quotes. A param of "tools" appears as “tools” in English.
    const std::string named = param && !param->empty() ? in_quotes(*param) : i18n::tr(texts::kAnOptionUsed);
    return make(codes::provider, i18n::tr(texts::kUnsupportedCapability, named));
  }
  if (code == "subscription_sharing_route_not_supported") return make(codes::provider, i18n::tr(texts::kRouteNotSupported));
  if (code == "subscription_sharing_invalid_user") return make(codes::unauthorized, i18n::tr(texts::kInvalidUser));
  if (code == "subscription_sharing_user_unavailable" || code == "subscription_sharing_usage_unavailable") {
    return make(codes::provider, i18n::tr(texts::kPlanUnavailable));
  }
  if (code == "chatpass_v2_invalid_authorization_context" || code == "chatpass_v2_scope_not_authorized") {
    return make(codes::unauthorized, i18n::tr(texts::kScopeNotAuthorized));
  }
  return std::nullopt;
}

// Builds the final error from whatever the response offers. The header values and the body are all
// optional in effect: an unreadable body or an absent header only makes the message less specific.
AppError chatgpt_error_from_response(std::uint16_t status, std::string_view body,
                                     std::optional<std::string_view> retry_after,
                                     std::optional<std::string_view> request_id, std::int64_t now_ms) {
  const ChatgptErrorFields fields = chatgpt_error_fields(body);
  const std::string suffix = request_id ? i18n::tr(texts::kRequestSuffix, *request_id) : "";
  const auto reset = chatgpt_limit_reset_at(retry_after, body, now_ms);
  std::optional<AppError> known;
  // Computed before the status is looked at, because the code is more precise. A 403 with the
  // usage-limit code is reported as a reached limit under `provider`, not as a refused permission.
  if (fields.code) known = chatgpt_error_from_code(*fields.code, fields.param, reset, now_ms);
  AppError out = [&] {
    if (known) return *known;
    // The server's own message is added only to the three status texts below. A known code has a
    // complete text already, and the generic error gets the raw body to work from.
    const std::string detail = fields.message ? i18n::tr(texts::kErrorDetail, *fields.message) : "";
    if (status == 401) return app_error_with_message(codes::unauthorized, i18n::tr(texts::kError401, detail));
    if (status == 403) return app_error_with_message(codes::unauthorized, i18n::tr(texts::kError403, detail));
    if (status == 503) return app_error_with_message(codes::provider, i18n::tr(texts::kError503, detail));
    return provider_error_from_response("ChatGPT", status, body);
  }();
  // Appended after the choice is made, so the request id ends the message on each path, the
  // generic error included.
  out.message += suffix;
  return out;
}

}  // namespace corvane::chatgpt
