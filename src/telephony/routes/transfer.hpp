#pragma once
// Handing a live media-stream call to a person: Twilio is told to leave the
// stream and dial the target (a redirect of the call to a Dial document).
// What follows a success (the session ending the call as transferred, which
// closes the stream without completing the call) is the session's.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "telephony/routes/stream_transport.hpp"

namespace corvane::telephony {

namespace texts {
// `invalid_input` "The call has no Twilio call SID."
extern const i18n::Text kTransferNoCallSid;
}  // namespace texts

// Fails with `missing_key` (Twilio not connected) or `invalid_input` (a call
// SID that is not a call's) without sending anything; otherwise the
// carrier's answer decides, worded under the subject "The call".
boost::asio::awaitable<Status> twilio_call_dial(CarrierAccess access, std::string call_sid, std::string target);

}  // namespace corvane::telephony
