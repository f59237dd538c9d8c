/*
 * Turns the outcome of a webhook test into a record the interface can show, with its wording in
 * four languages. An answer of any status goes through `webhook_test_answered`, and a request that
 * got no answer through `webhook_test_failed`. A webhook without an address gives an `AppError`
 * instead of a result.
 */
#include "models/results/webhook_test.hpp"

#include "models/results/text_helpers.hpp"

namespace corvane {

// The wordings stand in the order Romanian, English, Italian, Spanish. `{}` takes the HTTP status,
// so each translation has to keep it.
CORVANE_TEXT(kWebhookTestNoContent, "models/results.webhook_test_no_content",
             "Răspuns HTTP {} fără conținut.", "HTTP {} response with no content.",
             "Risposta HTTP {} senza contenuto.", "Respuesta HTTP {} sin contenido.");
CORVANE_TEXT(kWebhookTestTimeout, "models/results.webhook_test_timeout",
             "Serverul nu a răspuns la timp.", "The server didn't respond in time.",
             "Il server non ha risposto in tempo.", "El servidor no ha respondido a tiempo.");
CORVANE_TEXT(kWebhookTestNoConnection, "models/results.webhook_test_no_connection",
             "Nu mă pot conecta la adresă. Verifică URL-ul și dacă serverul este pornit.",
             "Can't connect to the address. Check the URL and that the server is running.",
             "Impossibile collegarsi all'indirizzo. Controlla l'URL e che il server sia avviato.",
             "No se puede conectar con la dirección. Comprueba la URL y que el servidor esté en marcha.");
// `{}` takes the error text passed to `webhook_test_failed`.
CORVANE_TEXT(kWebhookTestFailed, "models/results.webhook_test_failed",
             "Cererea a eșuat: {}", "The request failed: {}",
             "La richiesta non è riuscita: {}", "La solicitud ha fallado: {}");
CORVANE_TEXT(kWebhookTestNoBeforeUrl, "models/results.webhook_test_no_before_url",
             "Nu ai setat adresa webhook-ului „înainte de apel”.",
             "You haven't set the “before the call” webhook URL.",
             "Non hai impostato l'indirizzo del webhook «prima della chiamata».",
             "No has configurado la dirección del webhook «antes de la llamada».");
CORVANE_TEXT(kWebhookTestNoEndUrl, "models/results.webhook_test_no_end_url",
             "Nu ai setat adresa webhook-ului „la final”.",
             "You haven't set the “at the end” webhook URL.",
             "Non hai impostato l'indirizzo del webhook «alla fine».",
             "No has configurado la dirección del webhook «al final».");

CORVANE_JSON_FIELDS(WebhookTestResult, "WebhookTestResult",
    json::field<&WebhookTestResult::ok>("ok"),
    json::field<&WebhookTestResult::status_code>("status_code"),
    json::field<&WebhookTestResult::latency_ms>("latency_ms"),
    json::field<&WebhookTestResult::detail>("detail"))
CORVANE_JSON_REGISTER(WebhookTestResult);

// Any answer counts as delivered, even an error status: 404 with a body gives `ok` false, but
// `status_code` and `detail` still show what the server said.
WebhookTestResult webhook_test_answered(std::uint16_t status, std::string_view body, std::uint32_t latency_ms) {
  WebhookTestResult r;
  r.ok = status >= 200 && status <= 299;
  r.status_code = status;
  r.latency_ms = latency_ms;
  // A 204 without a body reads "HTTP 204 response with no content." in English, so `detail` is not
  // left blank.
  r.detail = body.empty() ? i18n::tr(kWebhookTestNoContent, status)
                          : truncate_chars(body, kWebhookTestDetailChars);
  return r;
}

// `ok` stays false and `status_code` stays none, which sets this result apart from an answer with
// an error status.
WebhookTestResult webhook_test_failed(WebhookTestFailure failure, std::string_view error, std::uint32_t latency_ms) {
  WebhookTestResult r;
  r.latency_ms = latency_ms;
  // The first two cases have fixed wording and ignore `error`; only `other` quotes it.
  switch (failure) {
    case WebhookTestFailure::timeout: r.detail = i18n::tr(kWebhookTestTimeout); break;
    case WebhookTestFailure::no_connection: r.detail = i18n::tr(kWebhookTestNoConnection); break;
    case WebhookTestFailure::other: r.detail = i18n::tr(kWebhookTestFailed, error); break;
  }
  return r;
}

AppError webhook_test_no_url_error(WebhookKind kind) {
  // Any kind other than `pre_call` gets the "at the end" text, so a new `WebhookKind` would need a
  // case of its own here.
  return app_error_invalid_input(
      i18n::tr(kind == WebhookKind::pre_call ? kWebhookTestNoBeforeUrl : kWebhookTestNoEndUrl));
}

}  // namespace corvane
