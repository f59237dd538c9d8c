#pragma once
// Small pieces the Twilio SIP connect, deployment and disconnect share:
// the step labels, the successful step, the counted numbers text, the
// random words (password tail aside), the SID of a Twilio answer, the
// digest of a text, where the user agent registers for a SIP domain, a
// setting read with a default, and whether a Twilio resource still exists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "json/value.hpp"
#include "base/result.hpp"
#include "models/enums.hpp"
#include "models/sip/sip_config.hpp"
#include "models/sip/sip_status.hpp"
#include "telephony/rest/client.hpp"

namespace corvane::telephony::provision {

namespace texts {
extern const i18n::Text kLabelTwilioFunction;        // "Twilio function"
extern const i18n::Text kLabelSipCredential;         // "SIP credential"
extern const i18n::Text kLabelRegistration;          // "Registration"
extern const i18n::Text kLabelAppSipConnection;      // "SIP connection in the app"
extern const i18n::Text kLabelCredentialList;        // "Credential list"
extern const i18n::Text kLabelSipDomain;             // "SIP domain"
extern const i18n::Text kLabelRegistrationMapping;   // "Registration mapping"
extern const i18n::Text kLabelNumbers;               // "Numbers"
extern const i18n::Text kLabelFunctionStep;          // "Twilio function (TwiML)"
extern const i18n::Text kNotConnectedOverSip;        // "Twilio isn't connected over SIP."
}  // namespace texts

// The carrier's fixed host names.
inline constexpr std::string_view kSipDomainSuffix = ".sip.twilio.com";
inline constexpr std::string_view kFunctionsDomainSuffix = ".twil.io";
// The user the credential, the account and the routing function name.
inline constexpr std::string_view kSipUser = "corvane";

// Appends a successful step with the detail.
void provision_step_ok(std::vector<sip::ProvisionStep>& steps, std::string_view key, std::string_view label,
                       std::string detail);
// `ok` true exactly when every step is.
bool provision_steps_all_ok(const std::vector<sip::ProvisionStep>& steps);

enum class NumbersForm { tunnel, sip };
// "1 number on SIP", "0 numbers moved back to the tunnel"…: 1 takes the
// singular, every other count (0 too) the plural.
std::string numbers_count_text(std::uint64_t count, NumbersForm form);

// The first 6 lower-case hexadecimal digits of a new random UUID.
std::string short_random_suffix();

// The answer's text member "sid"; else `provider` "Twilio didn't return the
// resource SID."
Result<std::string> twilio_sid_of(const json::Value& answer);

// The member `name` of a Twilio answer when it is a JSON string.
std::optional<std::string> json_text_member(const json::Value& answer, std::string_view name);

// The SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

// Whether the deployed routing function is older than the one this build
// would deploy for these resources: false while nothing is deployed (no
// domain or no function domain), else true unless `code_hash` is the
// digest of the source rendered now.
bool twilio_function_outdated(const sip::TwilioSipResources& resources);

struct SipServer {
  std::string server;
  std::optional<std::string> outbound_proxy;
};
// Where the user agent registers for a SIP domain (with or without the
// carrier's suffix): over udp and tcp the edge's own host
// `{short}.sip.{edge}.twilio.com`; over tls `{short}.sip.twilio.com`
// through the edge's proxy `sip.{edge}.twilio.com:5061`.
SipServer twilio_sip_server_for(std::string_view domain_name, std::string_view edge, SipTransport transport);

// The stored text of a module setting when it can be read and is not
// empty (taken as stored, not trimmed); else the default.
std::string setting_or_default(db::DbLock& db, std::string_view key, std::string_view fallback);

// GET the resource: true for a JSON answer, false for `not_found`, any
// other error returned.
twilio::Async<Result<bool>> twilio_resource_exists(twilio::TwilioClient client, std::string url,
                                                   const i18n::Text& label);

}  // namespace corvane::telephony::provision
