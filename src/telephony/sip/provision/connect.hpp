#pragma once
// Connecting a Twilio account over SIP: a check of the account, the local
// SIP account of kind `twilio`, then at Twilio a credential list, its one
// credential, a SIP domain with registration, the mapping that lets the
// list register on it and the routing function; then the account is
// pointed at the domain and the chosen numbers are moved onto the SIP
// route. Each resource is recorded once Twilio confirms it and reused
// while it exists, so a run that stopped half-way resumes where it ended.
#include <optional>

#include "models/sip/sip_config.hpp"
#include "models/sip/sip_status.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony::provision {

struct TwilioSipConnectResult {
  sip::ProvisionReport report;
  // As last saved; none when the flow ended before the account was ready.
  std::optional<sip::SipAccount> account;
};

// Never fails as a whole: the first failed stage is the report's last step.
twilio::Async<TwilioSipConnectResult> twilio_sip_connect_run(runtime::Runtime& rt,
                                                             twilio::TwilioServerlessClient client,
                                                             sip::TwilioSipRequest request);

}  // namespace corvane::telephony::provision
