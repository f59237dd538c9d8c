#pragma once
// The Twilio SIP connection's local record: the one SIP account of kind
// `twilio` (the first such row), whose configuration carries the chosen
// Twilio edge and the identifiers of what the provisioning created at
// Twilio. These operations check the edge and create or update that row;
// the provisioning itself fills the resources.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "models/sip/sip_config.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::telephony {

namespace texts {
extern const i18n::Text kTwilioEdgeUnknown;
}  // namespace texts

// Twilio's eight edge locations, as stored.
std::span<const std::string_view> twilio_edges();
// Trimmed, ASCII capitals lowered.
std::string twilio_edge_normalise(std::string_view edge);

// The configuration of a new Twilio SIP account: register mode, no server
// or port, udp, user "corvane", expiry 600 s, keep-alive every 25 s, PCMU
// then PCMA, RFC 4733 DTMF, transfers through the REST interface, the
// dialled number from To, TLS checked, 4 calls, empty resources.
sip::SipConfig twilio_sip_default_config();

// The first step of connecting Twilio over SIP: checks the edge
// (`invalid_input` "Unknown Twilio edge: “{}”." with it normalised), creates
// the account (label "Twilio", the default configuration) when there is
// none, then sets the edge, the transport, no port, user "corvane",
// `rest_twilio` transfers and enabled, keeping every other stored field,
// and saves it. Database failures are returned; a row inserted before a
// failed update stays with the default configuration. Blocking.
Result<sip::SipAccount> twilio_sip_account_prepare(db::DbLock& db, const sip::TwilioSipRequest& request);

// The account's resources, or a record of twelve nulls when it has none.
sip::TwilioSipResources twilio_sip_resources_of(const sip::SipAccount& account);
// The routing function's domain when the connection is complete (domain,
// registration mapping, build and function domain all set); else none.
std::optional<std::string> twilio_sip_function_domain(const sip::SipAccount& account);

}  // namespace corvane::telephony
