#pragma once
// The routing function that a Twilio number on the SIP route runs on
// Twilio's Serverless platform: its source, rendered from one fixed
// template, and its deployment (service, environment, function, a version
// of the source, a build, the wait for it and the deployment), each
// resource recorded in the Twilio SIP account as soon as Twilio confirms
// it. A deployment whose recorded digest matches the source it would
// upload sends nothing after the service check.
#include <chrono>
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "base/result.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony::provision {

namespace texts {
extern const i18n::Text kLabelService;  // "Twilio Functions service"
}  // namespace texts

// What the deployment fixes.
inline constexpr int kRingTimeoutS = 20;
inline constexpr std::string_view kFunctionPath = "/corvane";
inline constexpr std::string_view kFunctionFileName = "corvane.js";
inline constexpr std::string_view kFunctionRuntime = "node22";

// The source for (SIP user, SIP domain, ring time-out in seconds, function
// path). The same values always give the same bytes: the digest recorded
// after a deployment covers all of it, comments included.
std::string twilio_function_source_render(std::string_view user, std::string_view domain, int ring_timeout_s,
                                          std::string_view path);
// The source as this build deploys it for a SIP domain.
std::string twilio_function_source(std::string_view domain);

// "https://{function domain}/corvane".
std::string twilio_function_address(std::string_view function_domain);

// Deploys the routing function for the account (which must have its SIP
// domain recorded) and answers the detail of the "function" step:
// "already published (…)" or "published at …". The account is saved after
// every resource created; `account` follows the saves, also on failure.
twilio::Async<Result<std::string>> twilio_function_deploy(runtime::Runtime& rt, twilio::TwilioServerlessClient client,
                                                          sip::SipAccount& account);

}  // namespace corvane::telephony::provision
