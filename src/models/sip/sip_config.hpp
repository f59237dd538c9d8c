#pragma once
// A SIP account's settings (everything but its password), what the
// interface sends to save or test an account, the carrier resources made
// for it, and the request that sets SIP up at Twilio.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane::sip {

// What the application created at Twilio for a Twilio SIP account.
struct TwilioSipResources {
  std::optional<std::string> domain_name;
  std::optional<std::string> domain_sid;
  std::optional<std::string> credential_list_sid;
  std::optional<std::string> credential_sid;
  std::optional<std::string> registration_mapping_sid;
  std::optional<std::string> service_sid;
  std::optional<std::string> service_unique_name;
  std::optional<std::string> environment_sid;
  std::optional<std::string> function_sid;
  std::optional<std::string> build_sid;
  std::optional<std::string> function_domain;
  std::optional<std::string> code_hash;
  friend bool operator==(const TwilioSipResources&, const TwilioSipResources&) = default;
};
CORVANE_JSON_RECORD(TwilioSipResources);

// The Telnyx credential connection behind a Telnyx SIP account.
struct TelnyxSipResources {
  std::optional<std::string> connection_id;
  std::optional<std::string> connection_name;
  friend bool operator==(const TelnyxSipResources&, const TelnyxSipResources&) = default;
};
CORVANE_JSON_RECORD(TelnyxSipResources);

// Every member has a default, so "{}" is the default configuration.
struct SipConfig {
  SipMode mode = SipMode::register_;
  std::string server;
  std::optional<std::uint16_t> port;
  SipTransport transport = SipTransport::udp;
  std::string username;
  std::optional<std::string> auth_username;
  std::optional<std::string> realm;
  std::optional<std::string> outbound_proxy;
  std::uint32_t register_expires = 600;
  bool keepalive = true;
  std::uint32_t keepalive_interval_s = 25;
  std::vector<Codec> codecs = {Codec::g722, Codec::pcmu, Codec::pcma};
  DtmfMode dtmf_mode = DtmfMode::rfc4733;
  TransferMode transfer_mode = TransferMode::refer;
  DidSource did_source = DidSource::to;
  std::optional<std::string> did_header;
  bool tls_verify = true;
  std::uint32_t max_calls = 4;
  std::optional<std::string> twilio_edge;
  std::optional<TwilioSipResources> twilio;
  std::optional<TelnyxSipResources> telnyx;
  friend bool operator==(const SipConfig&, const SipConfig&) = default;
};
CORVANE_JSON_RECORD(SipConfig);

// The `input` argument of the account save and test commands. An absent,
// empty or masked ("••••…") password keeps the stored one.
struct SipAccountInput {
  std::string label;
  bool enabled = false;
  SipConfig config;
  std::optional<std::string> password;
  friend bool operator==(const SipAccountInput&, const SipAccountInput&) = default;
};
CORVANE_JSON_RECORD(SipAccountInput);

// The new password carried by an input, trimmed, or nullopt when it keeps
// the stored one (none, blank after trimming, or the masked form shown by
// the summary).
std::optional<std::string> sip_input_new_password(const SipAccountInput& in);

// An independent deep copy (the record owns all its texts and lists).
inline SipConfig sip_config_clone(const SipConfig& config) { return config; }

struct TwilioSipRequest {
  std::string edge;
  SipTransport transport = SipTransport::udp;
  std::vector<std::string> number_ids;
  friend bool operator==(const TwilioSipRequest&, const TwilioSipRequest&) = default;
};
CORVANE_JSON_RECORD(TwilioSipRequest);

}  // namespace corvane::sip
