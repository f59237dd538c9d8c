/*
 * Takes server transactions one at a time and sorts them: a tagged To leads to the matching
 * dialog, some methods are answered on the spot, and an INVITE outside a dialog must pass the
 * source check before a dialog is made for it. Dialog work is spawned on the endpoint, so the loop
 * waits only for the next transaction. A refused INVITE is counted in the trusted-source record,
 * which a delayed task reads later to show the refusals held back. The Contact cell supplies the
 * URI handed to each new dialog.
 */
#include "telephony/sip/ua/request_loop.hpp"

#include <openssl/crypto.h>

#include "base/log_text.hpp"
#include "base/log.hpp"

namespace corvane::sip {

namespace asio = boost::asio;

namespace texts {
CORVANE_TEXT(kCallRefusedSource, "sip.call.refused_source",
             "Un apel de la {} a fost refuzat: adresa nu este a serverului SIP.",
             "A call from {} was refused: the address isn't the SIP server's.",
             "Una chiamata da {} è stata rifiutata: l'indirizzo non è del server SIP.",
             "Se ha rechazado una llamada de {}: la dirección no es del servidor SIP.");
CORVANE_TEXT(kCallsRefusedSince, "sip.call.refused_since",
             "Un apel de la {} a fost refuzat: adresa nu este a serverului SIP. Încă {} refuzate de la avertismentul "
             "anterior.",
             "A call from {} was refused: the address isn't the SIP server's. {} more refused since the previous "
             "warning.",
             "Una chiamata da {} è stata rifiutata: l'indirizzo non è del server SIP. Altre {} rifiutate dall'avviso "
             "precedente.",
             "Se ha rechazado una llamada de {}: la dirección no es del servidor SIP. {} más rechazadas desde el aviso "
             "anterior.");
}  // namespace texts

namespace {

// The count fills the second placeholder: after four refusals held back, the next one shown reads
// as that source and 4 more.
void show_refusal(SipUaShared& ua, const SipTrustedSources::Notice& n) {
  sip_status_set_warning(ua, n.others == 0 ? i18n::phrase(texts::kCallRefusedSource, n.source.to_string())
                                           : i18n::phrase(texts::kCallsRefusedSince, n.source.to_string(), n.others));
}

// At the end of the warning's period: the refusals held back meanwhile,
// named by the latest.
asio::awaitable<void> refusal_notice_task(std::shared_ptr<SipUaShared> ua, runtime::TimePoint due) {
  // Another turn is needed when a newer warning has started a new period with refusals of its own:
  // held_notice() then gives that period's end instead of a notice.
  for (;;) {
    auto sleep = runtime::sleep_until(ua->clock(), due);
    co_await std::move(sleep);
    const SipTrustedSources::Held held = ua->trusted.held_notice();
    if (held.show) show_refusal(*ua, *held.show);
    if (!held.due_again) co_return;
    due = *held.due_again;
  }
}

}  // namespace

bool sip_request_carries_token(const stack::SipMessage& request, std::string_view token) {
  // An empty token never matches, even when the parameter is present without a value.
  if (token.empty()) return false;
  auto uri = stack::sip_uri_parse(request.uri);
  auto* parsed = std::get_if<stack::SipUri>(&uri);
  if (!parsed) return false;
  auto value = parsed->param(kSipContactTokenParam);
  // The sizes are compared first because CRYPTO_memcmp reads token.size() bytes from both sides.
  // Its running time does not depend on where the bytes differ, so timing does not tell how much
  // of a guess was right.
  return value && value->size() == token.size() && CRYPTO_memcmp(value->data(), token.data(), token.size()) == 0;
}

// None means that the mutex gave no lock, not that no Contact exists; the request loop then
// creates the dialog without one.
std::optional<stack::SipUri> SipContactCell::get() const {
  auto lock = mu.lock();
  if (!lock) return std::nullopt;
  return uri;
}

void SipContactCell::set(stack::SipUri u) {
  // The registrar lists our binding with its token; callers never see it.
  std::erase_if(u.params, [](const auto& p) { return stack::sip_iequals(p.first, kSipContactTokenParam); });
  // The parameter is removed from the argument beforehand, so the lock covers just the move.
  // Without a lock the previous Contact stays.
  auto lock = mu.lock();
  if (lock) uri = std::move(u);
}

// The pointer is taken by value: the coroutine's frame keeps the endpoint alive until serve()
// ends.
asio::awaitable<void> sip_endpoint_serve_task(std::shared_ptr<stack::SipEndpoint> endpoint) {
  auto served = endpoint->serve();
  co_await std::move(served);
}

asio::awaitable<void> sip_dialog_driver(stack::SipServerInviteDialogPtr dialog, stack::ServerTxnPtr transaction) {
  co_await dialog->handle(std::move(transaction));
}

asio::awaitable<void> sip_invite_dialog_task(stack::SipServerInviteDialogPtr dialog) {
  co_await dialog->handle_invite();
}

// Runs until the channel closes; tasks already spawned go on without it. The order of the tests
// matters: the To tag comes before the method, so a BYE inside a call reaches its dialog instead
// of the 481 below, and a re-INVITE skips the source check.
asio::awaitable<void> sip_request_loop(std::shared_ptr<SipUaShared> ua,
                                       runtime::Receiver<stack::ServerTxnPtr> incoming,
                                       std::shared_ptr<stack::SipDialogLayer> dialogs,
                                       std::shared_ptr<SipContactCell> contact,
                                       stack::SipDialogStateSender states) {
  const auto& endpoint = dialogs->endpoint();
  for (;;) {
    std::optional<stack::ServerTxnPtr> next = co_await incoming.recv();
    if (!next) co_return;
    stack::ServerTxnPtr t = std::move(*next);
    const stack::SipMessage& req = t->request();
    auto log_received = [&] {
      log::info(kSipUaModule, "sip[{}]: cerere primită: {} ({} octeți SDP)", ua->label(), log::outside_text(req.method),
                req.body.size());
    };
    // A new call is logged once it is taken: a scanner's INVITEs are only
    // counted in the refusals' line.
    if (req.method != "ACK" && req.method != "OPTIONS" && req.method != "INVITE") log_received();

    // Inside a dialog: the To header carries a tag.
    if (auto to = req.header("To")) {
      // A To header that fails to parse or has no tag falls through and is handled as a request
      // outside any dialog.
      auto tag = stack::sip_header_tag(*to);
      if (auto* t_ok = std::get_if<std::optional<std::string>>(&tag); t_ok && *t_ok) {
        if (req.method == "INVITE") log_received();
        if (auto d = dialogs->match(req)) {
          endpoint->spawn(sip_dialog_driver(std::move(d), t));
        } else if (req.method != "ACK") {
          // SIP gives no response to an ACK, so one without a dialog is dropped silently, here and
          // below.
          t->reply_detached(481);
        }
        continue;
      }
    }

    if (req.method == "ACK") continue;
    if (req.method == "BYE" || req.method == "CANCEL") {
      // Without a To tag there is no dialog to look up, so the answer is 481, "Call/Transaction
      // Does Not Exist".
      t->reply_detached(481);
      continue;
    }
    if (req.method == "OPTIONS") {
      t->reply_detached(200);
      continue;
    }
    if (req.method != "INVITE") {
      t->reply_detached(405);
      continue;
    }

    // A new call is taken only when the registrar routed it to our Contact,
    // or from the registrar's or proxy's addresses.
    const auto source = t->source();
    // Either proof is enough, and the address sets are consulted only when the token is missing.
    // Transports other than UDP skip the whole test.
    if (endpoint->proto() == stack::SipProto::udp && !sip_request_carries_token(req, ua->contact_token) &&
        !ua->trusted.allows(source.ip)) {
      // Call this once per refused INVITE: it advances the counters behind both the log line and
      // the warning.
      const auto refusal = ua->trusted.refuse(source.ip);
      if (refusal.log && *refusal.log == 0) {
        log::info(kSipUaModule, "sip[{}]: INVITE refuzat de la {}: nu vine de la serverul de înregistrare",
                  ua->label(), source.text());
      } else if (refusal.log) {
        log::info(kSipUaModule,
                  "sip[{}]: INVITE refuzat de la {}: nu vine de la serverul de înregistrare; încă {} refuzate de la "
                  "mesajul anterior",
                  ua->label(), source.text(), *refusal.log);
      }
      if (refusal.show) show_refusal(*ua, *refusal.show);
      // Given only when no notice is pending, so a burst of refusals does not start a task for
      // each.
      if (refusal.notice_due) endpoint->spawn(refusal_notice_task(ua, *refusal.notice_due));
      t->reply_detached(403);
      continue;
    }
    log_received();
    std::optional<stack::SipUri> own = contact ? contact->get() : std::nullopt;
    // The transaction is copied, not moved, because the failure branch still answers through it.
    auto made = dialogs->create_server_invite(t, states, std::move(own));
    if (auto* d = std::get_if<stack::SipServerInviteDialogPtr>(&made)) {
      endpoint->spawn(sip_invite_dialog_task(*d));
    } else {
      t->reply_detached(481);
    }
  }
}

}  // namespace corvane::sip
