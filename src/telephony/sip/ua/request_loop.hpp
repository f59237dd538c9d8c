#pragma once
// The incoming request loop of a user agent: every new server transaction
// goes to the dialog it belongs to, opens a server INVITE dialog for a new
// call, or is answered at once (481, 405, 200 to OPTIONS). New calls over
// UDP are taken when their Request-URI carries the token of our registered
// Contact, or from the registrar's or proxy's addresses (see
// SipTrustedSources); others get 403.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "runtime/channel.hpp"
#include "runtime/poison_mutex.hpp"
#include "telephony/sip/stack/dialog.hpp"
#include "telephony/sip/stack/uri.hpp"
#include "telephony/sip/ua/shared.hpp"

namespace corvane::sip {

using stack::kSipContactTokenParam;

// The Contact the user agent advertises in its dialogs; replaced by the one
// the registrar confirms, without the token of the registered binding.
struct SipContactCell {
  explicit SipContactCell(stack::SipUri u) : uri(std::move(u)) {}
  mutable PoisonMutex mu;
  stack::SipUri uri;
  std::optional<stack::SipUri> get() const;
  void set(stack::SipUri u);
};

namespace texts {
extern const i18n::Text kCallRefusedSource;
}  // namespace texts

// Whether the Request-URI carries `token` in that parameter.
bool sip_request_carries_token(const stack::SipMessage& request, std::string_view token);

boost::asio::awaitable<void> sip_request_loop(std::shared_ptr<SipUaShared> ua,
                                              runtime::Receiver<stack::ServerTxnPtr> incoming,
                                              std::shared_ptr<stack::SipDialogLayer> dialogs,
                                              std::shared_ptr<SipContactCell> contact,
                                              stack::SipDialogStateSender states);

// Runs the endpoint's service loop and drops its result.
boost::asio::awaitable<void> sip_endpoint_serve_task(std::shared_ptr<stack::SipEndpoint> endpoint);

// Lets the dialog handle one request inside it.
boost::asio::awaitable<void> sip_dialog_driver(stack::SipServerInviteDialogPtr dialog, stack::ServerTxnPtr transaction);
// Lets a new server INVITE dialog handle its INVITE (it reports calling).
boost::asio::awaitable<void> sip_invite_dialog_task(stack::SipServerInviteDialogPtr dialog);

}  // namespace corvane::sip
