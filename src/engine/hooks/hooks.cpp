/*
 * Supplies the default behaviour of the transport and host interfaces: a translated refusal to
 * transfer, notices worded in the interface language, and the settings check for each notification
 * class.
 */
#include "engine/hooks/hooks.hpp"

#include "i18n/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kTransferPhoneOnly, "engine/hooks.transfer_phone_only",
             "Transferul este disponibil doar în apelurile telefonice.",
             "Transfer is only available on phone calls.",
             "Il trasferimento è disponibile solo nelle chiamate telefoniche.",
             "La transferencia solo está disponible en las llamadas telefónicas.");

void EngineHost::notify_words(NotifyKind kind, NoticeWords words) {
  notify(kind, i18n::phrase_text(words.title), i18n::phrase_text(words.body));
}

AppError hooks_transfer_refusal() {
  return app_error_with_message(codes::invalid_input, i18n::tr(kTransferPhoneOnly));
}

boost::asio::awaitable<Status> hooks_transfer_default(std::string target) {
  (void)target;
  co_return Status(hooks_transfer_refusal());
}

// Not a coroutine itself: it passes the target by value into one that never touches the transport.
boost::asio::awaitable<Status> CallTransport::transfer(std::string target) {
  return hooks_transfer_default(std::move(target));
}

bool notify_allowed(const Settings& settings, NotifyKind kind) {
  switch (kind) {
    case NotifyKind::transfer:
      return settings.notify_transfer;
    case NotifyKind::new_call:
      return settings.notify_new_call;
    // Both classes share one switch, so turning off notify_error silences failures too. The return
    // after the switch covers a value outside the enum.
    case NotifyKind::error:
    case NotifyKind::failure:
      return settings.notify_error;
  }
  return false;
}

}  // namespace corvane::engine
