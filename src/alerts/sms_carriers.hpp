#pragma once
// Alert texts sent as SMS through the owner's carrier accounts: Twilio and
// Telnyx from a number of the account that can send SMS, Zadarma through
// its SMS method. Each leg ends in success or one error; the SMS channel
// then tries the next service.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "base/result.hpp"
#include "models/numbers/carrier_numbers.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/telnyx/api.hpp"
#include "telephony/zadarma/api.hpp"

namespace corvane::alerts {

// The first number, in the order listed, whose capabilities say it sends SMS.
const numbers::twilio::RawNumber* twilio_sms_number_pick(const std::vector<numbers::twilio::RawNumber>& numbers);
// The first number that can send SMS and is imported into the application
// (its id among `imported`), else the first that can send SMS.
const numbers::telnyx::RawNumber* telnyx_sms_number_pick(const std::vector<numbers::telnyx::RawNumber>& numbers,
                                                         const std::vector<std::string>& imported);

// The text (already prepared for SMS) to `to`, which is passed on unchanged.
boost::asio::awaitable<Status> twilio_sms_send(twilio::TwilioClient client, std::string to, std::string text);
boost::asio::awaitable<Status> telnyx_sms_send(telnyx::TelnyxClient client, std::vector<std::string> imported,
                                               std::string to, std::string text);
// Zadarma receives the destination's digits alone.
boost::asio::awaitable<Status> zadarma_sms_send(zadarma::ZadarmaClient client, std::string to, std::string text);

namespace texts {
extern const i18n::Text kLabelSms;  // "The SMS"
extern const i18n::Text kTwilioNoSmsNumber;
extern const i18n::Text kTelnyxNoMessagingProfile;
extern const i18n::Text kZadarmaDenied;
}  // namespace texts

}  // namespace corvane::alerts
