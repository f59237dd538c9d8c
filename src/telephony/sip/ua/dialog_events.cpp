/*
 * Reads dialog states one at a time and handles each to its end, replies included, before it takes
 * the next. The text of the dialog id is the key that links a state to its call in `ua.calls`,
 * which is touched only under `calls_mu`. A new dialog gets a task of its own, so a running call
 * does not hold up the loop; the other states are worked off inline. The loop ends when the
 * channel gives no more states.
 */
#include "telephony/sip/ua/dialog_events.hpp"

#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/call/in_dialog.hpp"
#include "telephony/sip/call/incoming.hpp"

namespace corvane::sip {

namespace asio = boost::asio;
using stack::SipDialogStateKind;

namespace {

// The shared pointer keeps the call alive after the lock is released, so handlers run without
// `calls_mu` held. A lock that cannot be had reads as "no such call".
std::shared_ptr<SipCallHandle> call_of(SipUaShared& ua, const std::string& key) {
  auto lock = ua.calls_mu.lock();
  if (!lock) return nullptr;
  auto it = ua.calls.find(key);
  return it == ua.calls.end() ? nullptr : it->second;
}

// Lookup and erase happen under one lock, so a call is handed out at most once and later lookups
// by this key no longer find it.
std::shared_ptr<SipCallHandle> call_take(SipUaShared& ua, const std::string& key) {
  auto lock = ua.calls_mu.lock();
  if (!lock) return nullptr;
  auto it = ua.calls.find(key);
  if (it == ua.calls.end()) return nullptr;
  auto call = std::move(it->second);
  ua.calls.erase(it);
  return call;
}

}  // namespace

asio::awaitable<void> sip_invite_handle(stack::SipDialogStateReceiver states, std::shared_ptr<SipUaShared> ua,
                                        std::shared_ptr<stack::SipDialogLayer> dialogs) {
  for (;;) {
    std::optional<stack::SipDialogState> next = co_await states.recv();
    if (!next) co_return;
    stack::SipDialogState& s = *next;
    const std::string key = s.id.text();
    switch (s.kind) {
      case SipDialogStateKind::calling: {
        // The dialog may already be gone from the layer; then no call is started.
        if (auto d = dialogs->find(s.id)) dialogs->endpoint()->spawn(sip_incoming_call(ua, std::move(d)));
        break;
      }
      case SipDialogStateKind::updated: {
        if (s.request && s.transaction) {
          // Tested before the offer is looked at, so a request refused with 420 leaves the call's
          // media as it was.
          if (auto unsupported = stack::sip_unsupported_required(*s.request); !unsupported.empty()) {
            co_await s.transaction->reply(420, {{"Unsupported", stack::sip_option_list(unsupported)}});
            break;
          }
          // An UPDATE without an offer (a session refresh) changes nothing.
          if (s.request->method == "UPDATE" && s.request->body.empty()) {
            co_await s.transaction->reply(200);
            break;
          }
        }
        std::optional<std::string> answer;
        // Without a known call, or when the handler gives no answer, `answer` stays empty and the
        // request still gets a plain 200 below.
        if (auto call = call_of(*ua, key); call && s.request) {
          std::optional<asio::ip::address> from;
          if (s.transaction) from = s.transaction->source().ip;
          answer = sip_reoffer_answer(*call, *s.request, from);
        }
        if (s.transaction) {
          if (answer) {
            co_await s.transaction->reply(200, {{"Content-Type", "application/sdp"}}, std::move(*answer));
          } else {
            co_await s.transaction->reply(200);
          }
        }
        break;
      }
      case SipDialogStateKind::confirmed: {
        // The request here is an ACK, which in SIP never gets a response, so nothing is replied.
        if (auto call = call_of(*ua, key); call && s.request) sip_ack_answer(*call, *s.request);
        break;
      }
      case SipDialogStateKind::notify: {
        // Answered first: the NOTIFY that ends a transfer lets the hang-up
        // send its BYE, which must not overtake this 200 (the far end
        // would take the BYE as one inside an unfinished transaction).
        if (s.transaction) co_await s.transaction->reply(200);
        // The call is looked up only after the reply was awaited, so one that left `calls` in the
        // meantime is not touched.
        if (auto call = call_of(*ua, key); call && s.request) sip_refer_notify_handle(*call, *s.request);
        break;
      }
      case SipDialogStateKind::info: {
        // Unlike for NOTIFY, the call's handler runs before the 200. The 200 is sent even when no
        // call is found.
        if (auto call = call_of(*ua, key); call && s.request) sip_info_dtmf(*call, *s.request);
        if (s.transaction) co_await s.transaction->reply(200);
        break;
      }
      case SipDialogStateKind::publish:
      case SipDialogStateKind::message:
      case SipDialogStateKind::options:
        if (s.transaction) co_await s.transaction->reply(200);
        break;
      case SipDialogStateKind::refer:
        // The caller's own transfer requests are never carried out.
        if (s.transaction) co_await s.transaction->reply(603);
        break;
      case SipDialogStateKind::terminated: {
        if (auto call = call_take(*ua, key)) {
          // A termination without an end reason counts as not ended by the far end.
          const bool remote = s.end && stack::sip_dialog_end_remote(*s.end);
          sip_call_remote_end(*call, remote);
          // The snapshot is taken after the call has left `calls` and has been told of its end.
          sip_status_publish(*ua, sip_status_snapshot(*ua));
        } else {
          sip_cancelled_insert(*ua, key);
        }
        // Comes last and for both branches, so the dialog leaves the layer whether or not a call
        // was found.
        dialogs->remove(s.id);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace corvane::sip
