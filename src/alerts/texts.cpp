/*
 * Turns an alert event into the one line the owner reads, in the current interface language.
 * alert_text_build prepares the shared pieces (the count since the last alert, the call step, the
 * trimmed detail) and the alert class then picks the sentence that holds them. For failure,
 * fallback and health alerts, problem_phrase supplies the middle part from provider, cause and
 * detail. The pieces carry their own leading space or are empty, so a sentence reads correctly
 * whichever of them are present. Nothing is stored or sent here.
 */
#include "alerts/texts.hpp"

#include "providers/ids.hpp"
#include "providers/texts.hpp"

namespace corvane::alerts {

namespace texts {
// clang-format off
CORVANE_TEXT(kAlertSince, "alerts.text.since",
             " {} de la ultima alertă.", " {} since the last alert.", " {} dall'ultimo avviso.",
             " {} desde el último aviso.");
CORVANE_TEXT(kAlertStep, "alerts.text.step", " (pasul {})", " (“{}” step)", " (passo «{}»)", " (paso «{}»)");
// Filled with the cause or detail, the provider and the step, in that order in each language,
// because the arguments are passed by position. Example: "Too many requests (rate limit) at
// Telnyx". The step brings its own leading space, hence no space before the last placeholder.
CORVANE_TEXT(kAlertAt, "alerts.text.at", "{} la {}{}", "{} at {}{}", "{} su {}{}", "{} en {}{}");
// This phrase and the next have no final period, because the sentences they are placed in continue
// with "." or ";".
CORVANE_TEXT(kAlertSuspended, "alerts.text.suspended",
             "Contul {} e suspendat sau fără credit (setările din Corvane sunt păstrate)",
             "The {} account is suspended or out of credit (your Corvane settings are kept)",
             "L'account {} è sospeso o senza credito (le impostazioni di Corvane restano)",
             "La cuenta de {} está suspendida o sin crédito (los ajustes de Corvane se conservan)");
CORVANE_TEXT(kAlertAccessRefused, "alerts.text.access_refused",
             "{} refuză accesul: contul e suspendat, fără credit sau datele s-au schimbat (setările din Corvane sunt păstrate)",
             "{} is refusing access: the account is suspended, out of credit or the credentials changed (your Corvane settings are kept)",
             "{} rifiuta l'accesso: l'account è sospeso, senza credito o i dati sono cambiati (le impostazioni di Corvane restano)",
             "{} deniega el acceso: la cuenta está suspendida, sin crédito o los datos han cambiado (los ajustes de Corvane se conservan)");
CORVANE_TEXT(kAlertFailing, "alerts.text.failing",
             "apelurile dau eroare", "calls are failing", "le chiamate danno errore", "las llamadas dan error");
CORVANE_TEXT(kAlertStillFailing, "alerts.text.still_failing",
             "apelurile dau încă eroare", "calls are still failing", "le chiamate danno ancora errore",
             "las llamadas siguen dando error");
CORVANE_TEXT(kAlertForwarded, "alerts.text.forwarded",
             " Apelul a fost redirecționat la tine.", " The call was forwarded to you.",
             " La chiamata è stata inoltrata a te.", " La llamada se ha desviado a ti.");
// The placeholders are the problem, the backup and the count since the last alert. The last one
// follows the period directly and is empty for a first alert.
CORVANE_TEXT(kAlertFallback, "alerts.text.fallback",
             "Corvane: s-a trecut pe rezervă. {}; apelurile merg pe {}, dar furnizorul principal trebuie reparat.{}",
             "Corvane: switched to the backup. {}; calls are running on {}, but the main provider needs fixing.{}",
             "Corvane: passato alla riserva. {}; le chiamate usano {}, ma il fornitore principale va sistemato.{}",
             "Corvane: se ha pasado a la reserva. {}; las llamadas usan {}, pero hay que arreglar el proveedor principal.{}");
CORVANE_TEXT(kAlertHealth, "alerts.text.health",
             "Corvane: verificarea orară a găsit o problemă. {}. Apelurile pot da eroare.",
             "Corvane: the hourly check found a problem. {}. Calls may fail.",
             "Corvane: il controllo orario ha trovato un problema. {}. Le chiamate potrebbero dare errore.",
             "Corvane: la comprobación horaria ha encontrado un problema. {}. Las llamadas podrían dar error.");
CORVANE_TEXT(kAlertBalance, "alerts.text.balance",
             "Corvane: creditul {} e aproape terminat ({}). Alimentează contul ca apelurile să nu se oprească.",
             "Corvane: your {} credit is almost used up ({}). Top up the account so calls don't stop.",
             "Corvane: il credito {} è quasi esaurito ({}). Ricarica l'account perché le chiamate non si fermino.",
             "Corvane: el crédito de {} está casi agotado ({}). Recarga la cuenta para que las llamadas no se detengan.");
CORVANE_TEXT(kAlertResolved, "alerts.text.resolved",
             "Corvane: S-a rezolvat: apelurile merg din nou.", "Corvane: Resolved: calls are working again.",
             "Corvane: Risolto: le chiamate funzionano di nuovo.", "Corvane: Resuelto: las llamadas vuelven a funcionar.");
CORVANE_TEXT(kCauseCredit, "alerts.cause.credit",
             "Credit terminat", "Out of credit", "Credito esaurito", "Crédito agotado");
CORVANE_TEXT(kCauseKey, "alerts.cause.key",
             "Cheie API respinsă sau lipsă", "API key rejected or missing", "Chiave API rifiutata o mancante",
             "Clave API rechazada o ausente");
CORVANE_TEXT(kCauseRateLimited, "alerts.cause.rate_limited",
             "Prea multe cereri (limită de rată)", "Too many requests (rate limit)",
             "Troppe richieste (limite di frequenza)", "Demasiadas solicitudes (límite de frecuencia)");
CORVANE_TEXT(kCauseUnavailable, "alerts.cause.unavailable",
             "Furnizorul nu răspunde", "The provider isn't responding", "Il fornitore non risponde",
             "El proveedor no responde");
CORVANE_TEXT(kStageListens, "alerts.stage.listens", "Ascultă", "Listens", "Ascolta", "Escucha");
CORVANE_TEXT(kStageThinks, "alerts.stage.thinks", "Gândește", "Thinks", "Pensa", "Piensa");
CORVANE_TEXT(kStageSpeaks, "alerts.stage.speaks", "Vorbește", "Speaks", "Parla", "Habla");
// This text and the next differ only in Romanian. The other languages repeat the same words, so
// affected_calls_text can choose by number without knowing the language.
CORVANE_TEXT(kAffectedRo, "alerts.text.affected",
             "{} apeluri afectate", "{} calls affected", "{} chiamate interessate", "{} llamadas afectadas");
CORVANE_TEXT(kAffectedRoDe, "alerts.text.affected_de",
             "{} de apeluri afectate", "{} calls affected", "{} chiamate interessate", "{} llamadas afectadas");
// clang-format on
}  // namespace texts

std::string affected_calls_text(std::uint32_t n) {
  // Only the last two digits decide: 5, 19 and 119 (tail 19) go without "de", while 20, 100 (tail
  // 0) and 120 (tail 20) take it.
  const std::uint32_t tail = n % 100;
  return i18n::tr(tail >= 1 && tail <= 19 ? texts::kAffectedRo : texts::kAffectedRoDe, n);
}

std::string alert_provider_name(std::string_view provider) {
  if (provider == "twilio") return "Twilio";
  if (provider == "telnyx") return "Telnyx";
  if (provider == "zadarma") return "Zadarma";
  // Reached only by ids that are not carriers. An id the catalogue does not know is shown as it
  // is, so the alert still names something.
  if (const ProviderDescriptor* d = provider_lookup(provider)) return provider_label(*d);
  return std::string(provider);
}

namespace {

// Carriers get account-level wording for credit and key problems; a new carrier id has to be added
// here to get it, and in alert_provider_name for its fixed name.
bool is_carrier(std::string_view provider) {
  return provider == "twilio" || provider == "telnyx" || provider == "zadarma";
}

const i18n::Text* cause_phrase(AlertCause cause) {
  switch (cause) {
    case AlertCause::credit: return &texts::kCauseCredit;
    case AlertCause::key: return &texts::kCauseKey;
    case AlertCause::rate_limited: return &texts::kCauseRateLimited;
    case AlertCause::unavailable: return &texts::kCauseUnavailable;
    // No phrase of its own: null tells problem_phrase to show the event's detail instead.
    case AlertCause::other: return nullptr;
  }
  return nullptr;
}

const i18n::Text* stage_name(std::uint8_t stage) {
  switch (stage) {
    case 0: return &texts::kStageListens;
    case 1: return &texts::kStageThinks;
    case 2: return &texts::kStageSpeaks;
    // An unknown stage number gives null, and the alert is then built without a step.
    default: return nullptr;
  }
}

std::string problem_phrase(const AlertEvent& event, std::string_view detail, const std::string& step) {
  // Without a provider there is nobody to name, so the detail stands alone with the step, and the
  // cause is not used.
  if (!event.provider) return std::string(detail) + step;
  const std::string& provider = *event.provider;
  // For a carrier, lack of credit or refused access concerns the whole account, so these two
  // phrases leave out both step and detail. Its other causes fall through to the general form
  // below.
  if (is_carrier(provider) && event.cause == AlertCause::credit) {
    return i18n::tr(texts::kAlertSuspended, alert_provider_name(provider));
  }
  if (is_carrier(provider) && event.cause == AlertCause::key) {
    return i18n::tr(texts::kAlertAccessRefused, alert_provider_name(provider));
  }
  const i18n::Text* cause = cause_phrase(event.cause);
  return i18n::tr(texts::kAlertAt, cause ? i18n::pick(*cause) : detail, alert_provider_name(provider), step);
}

}  // namespace

std::string alert_text_build(const AlertEvent& event, std::uint32_t count, bool repeat) {
  // Needs a repeat and at least two calls, which also avoids a plural text for one call. A repeat
  // with 5 calls gives " 5 calls affected since the last alert."
  const std::string since = repeat && count >= 2 ? i18n::tr(texts::kAlertSince, affected_calls_text(count)) : "";
  std::string step;
  if (event.stage) {
    if (const i18n::Text* name = stage_name(*event.stage)) step = i18n::tr(texts::kAlertStep, i18n::pick(*name));
  }
  // A view into the event's own string, valid while the event lives. Final periods are removed
  // because the sentences add their own: "Timed out..." becomes "Timed out".
  std::string_view detail = event.detail;
  while (!detail.empty() && detail.back() == '.') detail.remove_suffix(1);

  switch (event.alert_class) {
    case AlertClass::failure:
      // A first alert for Telnyx, cause unavailable, no stage and the call forwarded, reads
      // "Corvane: calls are failing. The provider isn't responding at Telnyx. The call was
      // forwarded to you."
      return fmt::format("Corvane: {}. {}.{}{}", i18n::pick(repeat ? texts::kAlertStillFailing : texts::kAlertFailing),
                         problem_phrase(event, detail, step),
                         event.forwarded ? i18n::pick(texts::kAlertForwarded) : std::string_view(), since);
    case AlertClass::fallback:
      // The forwarded flag is not used here; the sentence names the backup that now takes the
      // calls.
      return i18n::tr(texts::kAlertFallback, problem_phrase(event, detail, step), event.backup, since);
    case AlertClass::health:
      // Neither the count nor the repeat flag changes this text.
      return i18n::tr(texts::kAlertHealth, problem_phrase(event, detail, step));
    // Uses only the provider and the amount; cause, stage and detail play no part. An absent
    // provider becomes an empty view, so the comparisons below need no separate check, and the
    // name ends as "Twilio".
    case AlertClass::balance: {
      const std::string_view provider = event.provider ? std::string_view(*event.provider) : std::string_view();
      const std::string_view carrier = provider == "zadarma" ? "Zadarma" : provider == "telnyx" ? "Telnyx" : "Twilio";
      return i18n::tr(texts::kAlertBalance, carrier, event.amount);
    }
  }
  // Reached only if the class holds a value outside the four cases; the text is then empty.
  return {};
}

}  // namespace corvane::alerts
