#pragma once
// Undoing the Twilio SIP connection: the user agent stopped, every number
// of the account moved back to the stream route, the routing function's
// service, the registration mapping, the SIP domain and the credential
// list deleted at Twilio, then the account and its password removed. Every
// step is tried; each removed resource is cleared from the account at once,
// and while anything is left the account stays, disabled, so that running
// the command again finishes the work.
#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "models/sip/sip_status.hpp"
#include "telephony/rest/client.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony::provision {

// The command's body; fails only when the account cannot be read, or when
// a Twilio SIP account exists and the Twilio account is not connected.
twilio::Async<Result<sip::ProvisionReport>> twilio_sip_disconnect_run(App app, runtime::Runtime& rt);

}  // namespace corvane::telephony::provision
