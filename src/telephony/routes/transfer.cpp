/*
 * Moves a live call off its media stream with one REST redirect, reached only after the access,
 * the stored client and the call SID have been checked in that order.
 */
#include "telephony/routes/transfer.hpp"

#include "runtime/runtime.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/twiml.hpp"

namespace corvane::telephony {

namespace texts {
// clang-format off
CORVANE_TEXT(kTransferNoCallSid, "telephony.transfer_no_call_sid",
             "Apelul nu are SID-ul apelului Twilio.",
             "The call has no Twilio call SID.",
             "La chiamata non ha il SID della chiamata Twilio.",
             "La llamada no tiene el SID de llamada de Twilio.");
// clang-format on
}  // namespace texts

boost::asio::awaitable<Status> twilio_call_dial(CarrierAccess access, std::string call_sid, std::string target) {
  if (!access.db || !access.rt) co_return twilio::twilio_missing_key_error();
  // The lambda may hold `access` by reference because the coroutine's own parameter lives in its
  // frame until the load is awaited. The store is read through a blocking call, so it runs off the
  // coroutine's thread.
  auto load = access.rt->spawn_blocking(
      [&access] { return twilio::twilio_client_from_store(*access.db, access.vault, access.http); });
  auto client = co_await std::move(load);
  if (!client) co_return std::move(client).error();
  if (!*client) co_return twilio::twilio_missing_key_error();
  if (!twilio::twilio_call_sid_check(call_sid)) {
    co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTransferNoCallSid));
  }
  auto redirect = twilio::twilio_call_redirect(std::move(**client), std::move(call_sid), twiml_dial(target));
  co_return co_await std::move(redirect);
}

}  // namespace corvane::telephony
