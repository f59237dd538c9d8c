/*
 * Defines how the SIP configuration records map to and from JSON, and decides whether a submitted
 * account input carries a new password. Each field list ties a JSON key to a struct member, and a
 * register line for the same type follows it. Members marked json::Default may be left out of the
 * input; unmarked ones are needed in the array form. The password travels in SipAccountInput and
 * has no entry in SipConfig, so writing a configuration out cannot include it.
 */
#include "models/sip/sip_config.hpp"

#include "util/text.hpp"

namespace corvane::sip {

// Every entry is marked Default, so a partly filled set can be read: input holding just
// `domain_sid` leaves the other eleven members at nullopt.
CORVANE_JSON_FIELDS(TwilioSipResources, "TwilioSipResources",
                    json::field<&TwilioSipResources::domain_name>("domain_name", json::Default),
                    json::field<&TwilioSipResources::domain_sid>("domain_sid", json::Default),
                    json::field<&TwilioSipResources::credential_list_sid>("credential_list_sid", json::Default),
                    json::field<&TwilioSipResources::credential_sid>("credential_sid", json::Default),
                    json::field<&TwilioSipResources::registration_mapping_sid>("registration_mapping_sid", json::Default),
                    json::field<&TwilioSipResources::service_sid>("service_sid", json::Default),
                    json::field<&TwilioSipResources::service_unique_name>("service_unique_name", json::Default),
                    json::field<&TwilioSipResources::environment_sid>("environment_sid", json::Default),
                    json::field<&TwilioSipResources::function_sid>("function_sid", json::Default),
                    json::field<&TwilioSipResources::build_sid>("build_sid", json::Default),
                    json::field<&TwilioSipResources::function_domain>("function_domain", json::Default),
                    json::field<&TwilioSipResources::code_hash>("code_hash", json::Default))
CORVANE_JSON_REGISTER(TwilioSipResources);

// The Default marks matter although both members are optional: without them the array form would
// need both elements, as it does for `password` in SipAccountInput.
CORVANE_JSON_FIELDS(TelnyxSipResources, "TelnyxSipResources",
                    json::field<&TelnyxSipResources::connection_id>("connection_id", json::Default),
                    json::field<&TelnyxSipResources::connection_name>("connection_name", json::Default))
CORVANE_JSON_REGISTER(TelnyxSipResources);

// A left-out key keeps the member's initialiser from the struct. For example, {"port": 5061} still
// gives transport udp, a register_expires of 600 and max_calls of 4; nothing here derives one
// member from another, so a port does not select a transport. A new member needs the Default mark
// too, or "{}" stops being a full configuration.
CORVANE_JSON_FIELDS(SipConfig, "SipConfig",
                    json::field<&SipConfig::mode>("mode", json::Default),
                    json::field<&SipConfig::server>("server", json::Default),
                    json::field<&SipConfig::port>("port", json::Default),
                    json::field<&SipConfig::transport>("transport", json::Default),
                    json::field<&SipConfig::username>("username", json::Default),
                    json::field<&SipConfig::auth_username>("auth_username", json::Default),
                    json::field<&SipConfig::realm>("realm", json::Default),
                    json::field<&SipConfig::outbound_proxy>("outbound_proxy", json::Default),
                    json::field<&SipConfig::register_expires>("register_expires", json::Default),
                    json::field<&SipConfig::keepalive>("keepalive", json::Default),
                    json::field<&SipConfig::keepalive_interval_s>("keepalive_interval_s", json::Default),
                    json::field<&SipConfig::codecs>("codecs", json::Default),
                    json::field<&SipConfig::dtmf_mode>("dtmf_mode", json::Default),
                    json::field<&SipConfig::transfer_mode>("transfer_mode", json::Default),
                    json::field<&SipConfig::did_source>("did_source", json::Default),
                    json::field<&SipConfig::did_header>("did_header", json::Default),
                    json::field<&SipConfig::tls_verify>("tls_verify", json::Default),
                    json::field<&SipConfig::max_calls>("max_calls", json::Default),
                    json::field<&SipConfig::twilio_edge>("twilio_edge", json::Default),
                    json::field<&SipConfig::twilio>("twilio", json::Default),
                    json::field<&SipConfig::telnyx>("telnyx", json::Default))
CORVANE_JSON_REGISTER(SipConfig);

// The array form needs all four elements, `password` included.
CORVANE_JSON_FIELDS(SipAccountInput, "SipAccountInput",
                    json::field<&SipAccountInput::label>("label"),
                    json::field<&SipAccountInput::enabled>("enabled"),
                    json::field<&SipAccountInput::config>("config"),
                    json::field<&SipAccountInput::password>("password"))
CORVANE_JSON_REGISTER(SipAccountInput);

// No entry has the Default mark, so the udp initialiser of `transport` serves records built in C++
// and does not make that element optional in the array form.
CORVANE_JSON_FIELDS(TwilioSipRequest, "TwilioSipRequest",
                    json::field<&TwilioSipRequest::edge>("edge"),
                    json::field<&TwilioSipRequest::transport>("transport"),
                    json::field<&TwilioSipRequest::number_ids>("number_ids"))
CORVANE_JSON_REGISTER(TwilioSipRequest);

// Nullopt means "keep the stored password", not "clear it", so a caller cannot use this result to
// remove a password. The input itself is left unchanged.
std::optional<std::string> sip_input_new_password(const SipAccountInput& in) {
  if (!in.password) return std::nullopt;
  // The view points into `in.password`, so it is valid only while the input lives; the return
  // below copies it into a string of its own.
  const std::string_view trimmed = util::trim(*in.password);
  // The blank test runs after trimming, so "   " counts as no password. The mask test looks at the
  // first four bullets alone: "••••1234" keeps the stored password whatever follows, while "  abc
  // " yields "abc". The masked form that the summary writes must keep starting with these four
  // bullets, or saving an unedited form would store the mask as the password.
  if (trimmed.empty() || trimmed.starts_with("••••")) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace corvane::sip
