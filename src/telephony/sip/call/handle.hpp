#pragma once
// The record of one answered SIP call, kept in its user agent's `calls`
// under the call key, and the two ways a call ends from the user agent's
// side: the far end or the dialog ended it, or the user agent stops.
#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/live_calls.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/notify.hpp"
#include "telephony/sip/stack/dialog.hpp"

namespace corvane::sip {

struct SipUaShared;

struct SipCallHandle {
  std::string key;                                        // the dialog identifier as text
  std::weak_ptr<SipUaShared> ua;                          // the owning user agent
  stack::SipServerInviteDialogPtr dialog;
  std::shared_ptr<engine::SessionCommandSender> engine;  // the session's control channel
  runtime::CancelToken media;                             // stops the call's media
  runtime::Notify wake;
  std::atomic<bool> remote_ended{false};
  std::atomic<bool> bye_sent{false};
};

// The dialog ended: the session is told (the caller hung up when `remote`,
// else the connection was lost), the call is woken and its media stops.
void sip_call_remote_end(SipCallHandle& call, bool remote);

// The user agent stops: the session ends with `app_stopped`, a BYE goes out
// (within `bye_limit`) unless the far end ended the call or a BYE was sent
// already, and the media stops.
boost::asio::awaitable<void> sip_call_hangup(std::shared_ptr<SipCallHandle> call, runtime::Duration bye_limit);

}  // namespace corvane::sip
