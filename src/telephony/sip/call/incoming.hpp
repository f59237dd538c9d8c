#pragma once
// One incoming SIP call from its INVITE to the hand-over: which number was
// called, whether it answers now and with which agent (the routing checks
// of carrier calls), the call limit, the SDP offer and the codec, then the
// agent's session, 180, 200 with the SDP answer, the media, and the call's
// transport handed to the session. Calls no agent can take may go to the
// owner (the number's fallback, or the owner's phone).
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "i18n/text.hpp"
#include "telephony/sip/media.hpp"
#include "telephony/sip/stack/dialog.hpp"

namespace corvane::sip {

struct SipUaShared;
class SipCallReservation;

namespace texts {
extern const i18n::Text kSipNotAnsweredBody;  // {} the agent, {} the error
}  // namespace texts

boost::asio::awaitable<void> sip_incoming_call(std::shared_ptr<SipUaShared> ua, stack::SipServerInviteDialogPtr dialog);

// Answers the call only to transfer it to `target` (no agent, the far end's
// audio dropped), then hangs up; true when the transfer succeeded.
boost::asio::awaitable<bool> sip_owner_redirect(std::shared_ptr<SipUaShared> ua, stack::SipServerInviteDialogPtr dialog,
                                                std::string key, boost::asio::ip::udp::socket socket,
                                                SipMediaParams params, std::string target,
                                                SipCallReservation* reservation = nullptr);

// Logs "sip: apel respins ({status}): {reason}" and refuses the INVITE.
boost::asio::awaitable<void> sip_reply_status(stack::SipServerInviteDialog& dialog, int status, std::string reason,
                                              std::vector<stack::SipHeader> extra = {});

// Takes a call key out of `cancelled_calls`; true when it was there.
bool sip_cancelled_take(SipUaShared& ua, const std::string& key);
// Records the key of a dialog that ended with no call in `calls`; keys older
// than 60 s are dropped on the way.
void sip_cancelled_insert(SipUaShared& ua, const std::string& key);

}  // namespace corvane::sip
