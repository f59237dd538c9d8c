/*
 * Builds the status and the refusal that the SIP layer shows to users, with wording in Romanian,
 * English, Italian and Spanish. Both functions depend only on their arguments, the clock and the
 * chosen language, and keep no state.
 */
#include "telephony/sip/account_texts.hpp"

#include <chrono>

namespace corvane::sip {

namespace texts {
// clang-format off
CORVANE_TEXT(kPasswordUnreadable, "sip.start.password_unreadable",
             "Parola conexiunii nu a putut fi citită din inelul de chei al sistemului ({}). Apasă „Reîncearcă”.",
             "The connection password couldn't be read from the system keyring ({}). Click “Try again”.",
             "Impossibile leggere la password della connessione dal portachiavi di sistema ({}). Premi «Riprova».",
             "No se ha podido leer la contraseña de la conexión desde el depósito de claves del sistema ({}). Pulsa «Reintentar».");
// The message comes last and brings its own punctuation, so it is inserted unchanged; the password
// text above puts it in brackets instead.
CORVANE_TEXT(kStartFailed, "sip.start.failed",
             "Conexiunea nu a pornit: {}", "The connection didn't start: {}",
             "La connessione non si è avviata: {}", "La conexión no se ha iniciado: {}");
CORVANE_TEXT(kTelnyxManaged, "sip.account.telnyx_managed",
             "Conexiunea Telnyx o administrează aplicația: folosește „Reia conectarea” sau „Deconectează” la Telnyx.",
             "The app manages the Telnyx connection: use “Reconnect” or “Disconnect” on Telnyx.",
             "La connessione Telnyx è gestita dall'app: usa «Ricollega» o «Scollega» su Telnyx.",
             "La conexión de Telnyx la gestiona la app: usa «Volver a conectar» o «Desconectar» en Telnyx.");
CORVANE_TEXT(kZadarmaManaged, "sip.account.zadarma_managed",
             "Conexiunea Zadarma o administrează aplicația: folosește „Reia conectarea” sau „Deconectează” la Zadarma.",
             "The app manages the Zadarma connection: use “Reconnect” or “Disconnect” on Zadarma.",
             "La connessione Zadarma è gestita dall'app: usa «Ricollega» o «Scollega» su Zadarma.",
             "La conexión de Zadarma la gestiona la app: usa «Volver a conectar» o «Desconectar» en Zadarma.");
// clang-format on
}  // namespace texts

SipRegStatus sip_start_error_text(std::string_view message, bool from_vault, bool retrying, runtime::Clock& clock) {
  SipRegStatus status;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  status.since = ms < 0 ? 0 : ms;
  // Leaves before any text is chosen, so `message` and `from_vault` have no effect during a retry
  // and the user sees a connection still registering. `since` is already set by then.
  if (retrying) {
    status.state = SipRegState::registering;
    return status;
  }
  status.state = SipRegState::error;
  // The text closes the bracket and adds its own full stop, so "locked." would otherwise read
  // "(locked.).". Trimming shortens only the local view, not the caller's string, and a message
  // made of dots alone ends up empty.
  if (from_vault) {
    while (!message.empty() && message.back() == '.') message.remove_suffix(1);
    status.error = i18n::tr(texts::kPasswordUnreadable, message);
  } else {
    status.error = i18n::tr(texts::kStartFailed, message);
  }
  return status;
}

std::optional<AppError> sip_account_managed_refusal(SipAccountKind kind) {
  // A returned error means that editing or deleting is refused, and an empty result means it may
  // go on. A new kind without a case here would fall out of the switch and count as editable, so a
  // connection managed by the application needs its own case and text.
  switch (kind) {
    case SipAccountKind::telnyx:
      return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTelnyxManaged));
    case SipAccountKind::zadarma:
      return app_error_with_message(codes::invalid_input, i18n::tr(texts::kZadarmaManaged));
    case SipAccountKind::twilio:
    case SipAccountKind::generic:
      break;
  }
  return std::nullopt;
}

}  // namespace corvane::sip
