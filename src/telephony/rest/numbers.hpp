#pragma once
// A Twilio number's voice configuration: reading the number, writing the
// six voice fields, and keeping the configuration the number had before the
// application took it over (`twilio.prev_voice.{sid}`), so that releasing
// the number can put it back. Requests go through the REST pipeline.
#include <string>
#include <string_view>

#include <memory>
#include <utility>
#include <vector>

#include "db/lock.hpp"
#include "models/numbers/carrier_numbers.hpp"
#include "telephony/rest/client.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::twilio {

using numbers::twilio::RawNumber;
using numbers::twilio::VoiceConfig;

// Every number of the account, page by page (1000 a page, at most 100
// pages, the next page through `next_page_uri`, which must stay on the
// account's API); label "Number list".
Async<Result<std::vector<RawNumber>>> twilio_numbers_list(TwilioClient client);
// GET the number; label "The number". An answer that does not read as a
// number is the unexpected-answer error with that label.
Async<Result<RawNumber>> twilio_number_get(TwilioClient client, std::string sid);
// POST exactly the six fields VoiceUrl, VoiceMethod, StatusCallback,
// StatusCallbackMethod, VoiceApplicationSid, TrunkSid (empty ones too: an
// empty application or trunk SID unbinds the number from it); the number as
// changed. An unreadable answer is the unexpected-answer error without label.
Async<Result<RawNumber>> twilio_number_set_webhooks(TwilioClient client, std::string sid, VoiceConfig config);
// Before the application writes its own configuration: reads the number and,
// when it is bound to an application or a trunk, records its configuration
// with db_setting_update_map (on the blocking pool). Every failure is
// swallowed: nothing is stored and nothing reported.
Async<void> twilio_number_save_prev_voice(TwilioClient client, runtime::Runtime& rt, std::shared_ptr<db::DbLock> db,
                                          std::string sid);

// The number's texts (empty when absent); both methods "POST" when absent or empty.
VoiceConfig voice_config_from_number(const RawNumber& number);
// No URLs, both methods "POST", no application or trunk.
VoiceConfig voice_config_cleared();
// `{base}/twilio/voice` and `{base}/twilio/status`, both "POST", no
// application or trunk; `base` has no trailing "/".
VoiceConfig twilio_voice_webhook(std::string_view base);
// The form pairs twilio_number_set_webhooks posts, in order.
std::vector<std::pair<std::string, std::string>> voice_config_form(const VoiceConfig& config);
// Whether a configuration must be kept before it is replaced: the number is
// bound to a TwiML application or a SIP trunk.
bool voice_config_worth_keeping(const VoiceConfig& config);

}  // namespace corvane::twilio
