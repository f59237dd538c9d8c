#pragma once
// Handing a live SIP call to a person, by the connection's transfer mode:
// a REFER inside the call's dialog (its end arrives later in a NOTIFY), a
// redirect of the caller's Twilio call to a Dial document, or no transfer.
// The agent's last words play out first (at most 8 s). Nothing is logged:
// the session reports the outcome.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "base/result.hpp"

namespace corvane::sip {

class SipCallHandle;

namespace texts {
extern const i18n::Text kTransferOff;          // invalid_input
extern const i18n::Text kTransferNumberBad;    // invalid_input, {} the reason
extern const i18n::Text kReferNoAnswer;        // timeout
extern const i18n::Text kReferStackError;      // provider, {} the stack's text
extern const i18n::Text kReferNoAck;           // provider
extern const i18n::Text kReferRefused;         // provider, {} the status
extern const i18n::Text kReferTelnyxRefused;   // provider, {} the status, {} the connection's name
}  // namespace texts

// The REFER target "sip:{number}@{server}" of a trimmed target number that
// passes the dialled-number check; the refusal (message 2) otherwise.
Result<std::string> sip_refer_target(std::string_view target, std::string_view server);

boost::asio::awaitable<Status> call_transfer(std::shared_ptr<SipCallHandle> call, std::string target);

}  // namespace corvane::sip
