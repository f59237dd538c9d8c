#include "models/numbers/carrier_numbers.hpp"

namespace corvane::numbers {

namespace telnyx {

// Read from Telnyx's `data` lists; the carrier's many other keys are skipped.
CORVANE_JSON_FIELDS(RawNumber, "RawNumber",
                    json::field<&RawNumber::id>("id"),
                    json::field<&RawNumber::phone_number>("phone_number"),
                    json::field<&RawNumber::status>("status", json::Default),
                    json::field<&RawNumber::connection_id>("connection_id", json::Default),
                    json::field<&RawNumber::connection_name>("connection_name", json::Default),
                    json::field<&RawNumber::messaging_profile_id>("messaging_profile_id", json::Default),
                    json::field<&RawNumber::tags>("tags", json::Default))
static const json::Registration<RawNumber> kRegTelnyx{"TelnyxRawNumber"};

}  // namespace telnyx

namespace twilio {

CORVANE_JSON_FIELDS(NumberCapabilities, "NumberCapabilities",
                    json::field<&NumberCapabilities::voice>("voice", json::Default),
                    json::field<&NumberCapabilities::sms>("sms", json::Default))
CORVANE_JSON_REGISTER(NumberCapabilities);

CORVANE_JSON_FIELDS(RawNumber, "RawNumber",
                    json::field<&RawNumber::sid>("sid"),
                    json::field<&RawNumber::phone_number>("phone_number"),
                    json::field<&RawNumber::friendly_name>("friendly_name", json::Default),
                    json::field<&RawNumber::voice_url>("voice_url", json::Default),
                    json::field<&RawNumber::voice_method>("voice_method", json::Default),
                    json::field<&RawNumber::status_callback>("status_callback", json::Default),
                    json::field<&RawNumber::status_callback_method>("status_callback_method", json::Default),
                    json::field<&RawNumber::voice_application_sid>("voice_application_sid", json::Default),
                    json::field<&RawNumber::trunk_sid>("trunk_sid", json::Default),
                    json::field<&RawNumber::capabilities>("capabilities", json::Default))
static const json::Registration<RawNumber> kRegTwilio{"TwilioRawNumber"};

CORVANE_JSON_FIELDS(NumberPage, "NumberPage",
                    json::field<&NumberPage::incoming_phone_numbers>("incoming_phone_numbers", json::Default),
                    json::field<&NumberPage::next_page_uri>("next_page_uri", json::Default))
CORVANE_JSON_REGISTER(NumberPage);

CORVANE_JSON_FIELDS(Account, "Account",
                    json::field<&Account::friendly_name>("friendly_name", json::Default),
                    json::field<&Account::status>("status", json::Default))
static const json::Registration<Account> kRegAccount{"TwilioAccount"};

// A stored copy without the two SIDs reads with both empty.
CORVANE_JSON_FIELDS(VoiceConfig, "VoiceConfig",
                    json::field<&VoiceConfig::voice_url>("voice_url"),
                    json::field<&VoiceConfig::voice_method>("voice_method"),
                    json::field<&VoiceConfig::status_callback>("status_callback"),
                    json::field<&VoiceConfig::status_callback_method>("status_callback_method"),
                    json::field<&VoiceConfig::voice_application_sid>("voice_application_sid", json::Default),
                    json::field<&VoiceConfig::trunk_sid>("trunk_sid", json::Default))
CORVANE_JSON_REGISTER(VoiceConfig);

}  // namespace twilio

}  // namespace corvane::numbers
