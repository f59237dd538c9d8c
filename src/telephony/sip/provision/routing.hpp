#pragma once
// Moving one Twilio number between its two routes: onto the SIP route (the
// number runs the routing function, which dials the registered user agent)
// and back onto the stream route (the tunnel's webhooks, or the
// configuration the number had before the application took it), and the
// checks the number commands make before they move a number onto SIP.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "models/numbers/carrier_numbers.hpp"
#include "models/numbers/number_record.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony::provision {

using numbers::NumberRecord;
using numbers::twilio::VoiceConfig;

namespace texts {
extern const i18n::Text kTwilioSipAccountRequired;  // "First connect Twilio over SIP (…)."
extern const i18n::Text kTwilioSipIncomplete;       // "The Twilio SIP connection isn't complete: …"
}  // namespace texts

// "https://{domain}/corvane", with "?fb=" and the fallback number (each "+"
// written "%2B", nothing else encoded) when it has one.
std::string twilio_function_url(std::string_view function_domain, const std::optional<std::string>& fallback);

// Puts the number on the SIP route: keeps its earlier configuration when it
// is bound to an application or trunk (failures ignored), posts the routing
// function's address to it, then records the SIP route and account (a
// number in `error` goes back to active or unassigned). A refused post
// leaves the numbers table as it was.
twilio::Async<Status> twilio_number_point_to_app(twilio::TwilioClient client, runtime::Runtime& rt,
                                                 std::shared_ptr<db::DbLock> db, NumberRecord number,
                                                 std::string function_domain, std::string sip_account_id);

// Takes the number off the SIP route: with a public address its webhooks
// there; without one the kept configuration when it is not the
// application's own (its tunnel or its routing function), else a blank one.
// A number Twilio no longer has counts as moved; any other refusal leaves
// the number on the SIP route. Then records the stream route.
twilio::Async<Status> twilio_number_point_to_stream(twilio::TwilioClient client, runtime::Runtime& rt,
                                                    std::shared_ptr<db::DbLock> db, NumberRecord number,
                                                    std::optional<std::string> public_base);

// The configuration twilio_number_point_to_stream posts without a public
// address, from what `twilio.prev_voice.{sid}` holds (none when nothing
// could be read).
VoiceConfig twilio_restore_config(const std::optional<VoiceConfig>& kept);

// A kept configuration that pointed at this application's own webhooks
// (its voice address ends with "/twilio/voice") counts as none: a released
// number is not pointed back at the application.
std::optional<VoiceConfig> prev_voice_not_own(std::optional<VoiceConfig> kept);

// Where a number moved onto the SIP route is sent.
struct TwilioSipTarget {
  std::string account_id;
  std::string function_domain;
};
// The Twilio SIP account, or `invalid_input` "First connect Twilio over SIP
// (…)." when there is none.
Result<sip::SipAccount> twilio_sip_account_required(std::optional<sip::SipAccount> account);
// The function domain of a complete connection (domain, registration
// mapping, build and function domain recorded), else `invalid_input` "The
// Twilio SIP connection isn't complete: …".
Result<std::string> twilio_sip_complete_required(const sip::SipAccount& account);
// Both checks on the stored account. Blocking.
Result<TwilioSipTarget> twilio_sip_target(db::DbLock& db);

// The user name of the Zadarma SIP account, none without one or when empty.
std::optional<std::string> zadarma_sip_login_of(db::DbLock& db);

}  // namespace corvane::telephony::provision
