#pragma once
// Requests that arrive inside a running call's dialog, handled before the
// dialog-event task answers them: a re-offer (hold, resume, a new codec or
// address) gets the new SDP answer, a NOTIFY of our REFER may end the
// transfer, an INFO may carry a keypad digit.
#include <optional>
#include <string>

#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/stack/message.hpp"

namespace corvane::sip {

// The SDP answer for the 200 OK; none only when the parameters' lock is
// broken. `from`: the address the request came from (the dialog's
// signalling peer), when known.
std::optional<std::string> sip_reoffer_answer(SipCallHandle& call, const stack::SipMessage& request,
                                              std::optional<boost::asio::ip::address> from = std::nullopt);
// The ACK of a 200 that carried our offer: its answer sets the far end's
// media. Nothing when no answer is awaited.
void sip_ack_answer(SipCallHandle& call, const stack::SipMessage& ack);
// Marks the transfer done at a final status or the end of the subscription.
void sip_refer_notify_handle(SipCallHandle& call, const stack::SipMessage& request);
// Posts the INFO's digit to the session (modes `info` and `both` only).
void sip_info_dtmf(SipCallHandle& call, const stack::SipMessage& request);

}  // namespace corvane::sip
