/*
 * Moves an answered call to another number, by SIP REFER or through Twilio's REST API as the
 * connection's transfer mode says. call_transfer first lets queued agent audio play out for a
 * limited time and then picks the route. The REFER route builds and checks the target URI, waits
 * for the caller's ACK, sends the request and turns the reply into a Status with a translated
 * message. `refer_pending` on the shared call handle marks a REFER under way. The waits are
 * bounded by the call's `limits`.
 */
#include "telephony/sip/call/transfer.hpp"

#include "db/numbers_rules.hpp"
#include "app/app_state.hpp"
#include "providers/hub.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/routes/transfer.hpp"
#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/stack/uri.hpp"
#include "telephony/sip/ua/shared.hpp"
#include "runtime/clock.hpp"
#include "util/text.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

namespace texts {
// clang-format off
CORVANE_TEXT(kTransferOff, "sip.transfer.off",
             "Transferul e oprit pentru această conexiune SIP.",
             "Transfer is turned off for this SIP connection.",
             "Il trasferimento è disattivato per questa connessione SIP.",
             "La transferencia está desactivada para esta conexión SIP.");
CORVANE_TEXT(kTransferNumberBad, "sip.transfer.number_bad",
             "Număr de transfer invalid: {}", "Invalid transfer number: {}",
             "Numero di trasferimento non valido: {}", "Número de transferencia no válido: {}");
CORVANE_TEXT(kReferNoAnswer, "sip.transfer.refer_no_answer",
             "Centrala nu a răspuns la REFER.", "The PBX didn't respond to the REFER.",
             "Il centralino non ha risposto al REFER.", "La centralita no ha respondido al REFER.");
// The same in all four languages, since the text that fills it comes from the SIP stack.
CORVANE_TEXT(kReferStackError, "sip.transfer.refer_error", "REFER: {}", "REFER: {}", "REFER: {}", "REFER: {}");
CORVANE_TEXT(kReferNoAck, "sip.transfer.no_ack",
             "Apelul nu e încă stabilit (fără ACK); transferul nu a putut fi trimis.",
             "The call isn't established yet (no ACK); the transfer couldn't be sent.",
             "La chiamata non è ancora stabilita (nessun ACK); impossibile inviare il trasferimento.",
             "La llamada aún no está establecida (sin ACK); no se ha podido enviar la transferencia.");
CORVANE_TEXT(kReferRefused, "sip.transfer.refused",
             "Centrala a refuzat transferul ({}).", "The PBX refused the transfer ({}).",
             "Il centralino ha rifiutato il trasferimento ({}).", "La centralita ha rechazado la transferencia ({}).");
// The arguments go in by position, status first and connection name second, so each translation
// has to keep that order.
CORVANE_TEXT(kReferTelnyxRefused, "sip.transfer.telnyx_refused",
             "Telnyx nu a permis transferul ({}). Activează transferul apelurilor (SIP REFER) pe conexiunea „{}” din portalul Telnyx sau cere-l echipei Telnyx.",
             "Telnyx didn't allow the transfer ({}). Enable call transfer (SIP REFER) on the “{}” connection in the Telnyx portal, or ask Telnyx support.",
             "Telnyx non ha consentito il trasferimento ({}). Attiva il trasferimento delle chiamate (SIP REFER) sulla connessione «{}» nel portale Telnyx o chiedilo al supporto Telnyx.",
             "Telnyx no ha permitido la transferencia ({}). Activa la transferencia de llamadas (SIP REFER) en la conexión «{}» del portal de Telnyx o pídeselo al soporte de Telnyx.");
// clang-format on
}  // namespace texts

namespace {

using ReferResult = std::variant<int, std::string>;

// The dialog and target are taken by value, so the coroutine's frame owns them for as long as the
// operation runs under sip_within.
asio::awaitable<ReferResult> refer_op(stack::SipServerInviteDialogPtr dialog, std::string target) {
  auto sent = dialog->refer(std::move(target));
  co_return co_await std::move(sent);
}

bool confirmed_or_ended(const SipCallHandle& call) {
  // True means "stop waiting", not "ready": a missing or ended dialog also gives true, so refer
  // tests the state again after its loop.
  if (!call.dialog) return true;
  const auto state = call.dialog->state();
  return state == stack::SipDialogStateKind::confirmed || call.dialog->terminated() || call.remote_ended.load();
}

asio::awaitable<Status> refer(std::shared_ptr<SipCallHandle> call, std::string target) {
  // Checked before `refer_pending` is touched, so a bad number leaves the call's state as it was.
  auto uri = sip_refer_target(target, call->config.server);
  if (!uri) co_return std::move(uri).error();
  runtime::Clock& clock = *call->clock;
  // Raised before the ACK wait, so it covers the wait as well. It is cleared when the dialog isn't
  // confirmed or the far end refuses, and stays set after a 2xx.
  call->refer_pending.store(true);
  const runtime::TimePoint ack_deadline = clock.now() + call->limits.ack_wait;
  while (!confirmed_or_ended(*call) && clock.now() < ack_deadline) {
    co_await runtime::sleep_for(clock, call->limits.ack_poll);
  }
  // The loop also ends at the deadline or when the caller leaves, and a REFER needs a confirmed
  // dialog.
  if (!call->dialog || call->dialog->state() != stack::SipDialogStateKind::confirmed || call->dialog->terminated()) {
    call->refer_pending.store(false);
    co_return app_error_with_message(codes::provider, i18n::tr(texts::kReferNoAck));
  }
  auto bounded = sip_within<ReferResult>(*call->io, clock, call->limits.refer_answer, refer_op(call->dialog, *uri));
  auto answer = co_await std::move(bounded);
  // An empty result means the time limit passed with no reply; a string inside it is an error from
  // the stack, and an int is the SIP status.
  if (!answer) co_return app_error_with_message(codes::timeout, i18n::tr(texts::kReferNoAnswer));
  if (auto* err = std::get_if<std::string>(&*answer)) {
    co_return app_error_with_message(codes::provider, i18n::tr(texts::kReferStackError, *err));
  }
  const int status = std::get<int>(*answer);
  // A 2xx, usually 202, means the far end accepted the REFER. It doesn't say that the new leg was
  // answered.
  if (status >= 200 && status <= 299) co_return Status{};
  call->refer_pending.store(false);
  // With these codes on a Telnyx connection the message tells the user to enable REFER there; any
  // other status gets the general refusal.
  if (call->kind == SipAccountKind::telnyx && (status == 403 || status == 405 || status == 501 || status == 603)) {
    // Stands in when the connection has no stored name or an empty one, so the quotes in the
    // message are never empty.
    std::string name = "Corvane";
    if (call->config.telnyx && call->config.telnyx->connection_name && !call->config.telnyx->connection_name->empty()) {
      name = *call->config.telnyx->connection_name;
    }
    co_return app_error_with_message(codes::provider, i18n::tr(texts::kReferTelnyxRefused, status, name));
  }
  co_return app_error_with_message(codes::provider, i18n::tr(texts::kReferRefused, status));
}

}  // namespace

Result<std::string> sip_refer_target(std::string_view target, std::string_view server) {
  const std::string_view trimmed = util::trim(target);
  // Only a number goes into the URI: no other user, host or parameter.
  auto checked = db::number_dialled_validate(trimmed);
  // "*" gets through the validation as the catch-all entry, but it can't be dialled, so it is
  // turned into an error here.
  if (checked && *checked == "*") checked = app_error_new(codes::invalid_input, "*");
  if (!checked) {
    return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTransferNumberBad, checked.error().message));
  }
  // Built from the trimmed input; the validator's result serves only as a check. Once accepted, "
  // 123456 " with server "pbx" gives "sip:123456@pbx".
  std::string uri = "sip:" + std::string(trimmed) + "@" + std::string(server);
  // The parse covers the server part too, so a malformed server setting also ends as an invalid
  // target.
  auto parsed = stack::sip_uri_parse(uri);
  if (auto* err = std::get_if<std::string>(&parsed)) {
    return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTransferNumberBad, *err));
  }
  return uri;
}

asio::awaitable<Status> call_transfer(std::shared_ptr<SipCallHandle> call, std::string target) {
  runtime::Clock& clock = *call->clock;
  // The agent finishes speaking first.
  if (call->media) {
    const runtime::TimePoint deadline = clock.now() + call->limits.transfer_playout;
    // Never cancelled, so a wait ends only when `played_out` fires or its time is up.
    runtime::CancelToken never;
    // The queue is measured again after each wake-up, since a wake-up may be just the poll
    // interval ending. At the deadline the transfer goes ahead with audio still queued.
    while (sip_media_queued_ms(*call->media) > 0 && clock.now() < deadline) {
      // The shorter of the two times: with 20 ms left and a 50 ms poll, the wait is 20 ms and
      // doesn't overrun the deadline.
      const runtime::TimePoint until = std::min(deadline, clock.now() + call->limits.poll);
      auto waited = sip_wait_first(*call->io, clock, never, &call->media->played_out, until);
      co_await std::move(waited);
    }
  }
  switch (call->config.transfer_mode) {
    case TransferMode::none:
      co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTransferOff));
    case TransferMode::refer: {
      auto done = refer(call, target);
      co_return co_await std::move(done);
    }
    case TransferMode::rest_twilio: {
      // The REST route acts on the carrier's leg, not on this SIP dialog, so it can't work without
      // that leg's SID.
      if (!call->parent_sid) {
        co_return app_error_with_message(codes::invalid_input, i18n::tr(telephony::texts::kTransferNoCallSid));
      }
      if (!call->app) co_return corvane::twilio::twilio_missing_key_error();
      telephony::CarrierAccess access{call->app->db, call->app->vault, call->app->providers->http(), call->rt};
      auto dial = telephony::twilio_call_dial(std::move(access), *call->parent_sid, std::move(target));
      co_return co_await std::move(dial);
    }
  }
  // Reached only if the mode holds a value outside the cases above; it is then treated as transfer
  // turned off.
  co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTransferOff));
}

}  // namespace corvane::sip
