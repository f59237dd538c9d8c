#pragma once
// The SMS services that alerts can use, the Web2SMS request signature and the
// check of a Web2SMS answer.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "i18n/text.hpp"
#include "base/result.hpp"

namespace corvane::alerts {

// Base address used when the setting `alerts.web2sms_api_base` is empty.
inline constexpr std::string_view kWeb2SmsDefaultBase = "https://www.web2sms.ro";
inline constexpr std::string_view kWeb2SmsPath = "/prepaid/message";

struct Web2SmsService {
  std::string base_url;
  std::string api_key;
  std::string secret_key;
  std::string sender;
};
struct TwilioSmsService {
  std::string account_sid;
  std::string auth_token;
};
struct TelnyxSmsService {
  std::string api_key;
  std::vector<std::string> number_sids;  // carrier ids of the imported Telnyx numbers
};
struct ZadarmaSmsService {
  std::string api_key;
  std::string api_secret;
};
// One connected SMS service; the alternatives are in listing order.
using SmsService = std::variant<Web2SmsService, TwilioSmsService, TelnyxSmsService, ZadarmaSmsService>;

// A loader answers: connected (a service), not connected (nullopt) or failure.
using SmsLoader = std::function<Result<std::optional<SmsService>>()>;

// Asks the loaders in order (Web2SMS, Twilio, Telnyx, Zadarma); the first
// failure ends the collection with that error.
Result<std::vector<SmsService>> sms_services_collect(const std::vector<SmsLoader>& loaders);

// Lookups the standard loaders read through: a settings value or a vault
// secret by key; nullopt when none is stored.
using ValueLookup = std::function<Result<std::optional<std::string>>(std::string_view key)>;
// The sids of the stored numbers whose provider is telnyx, in store order.
using TelnyxSidsLookup = std::function<Result<std::vector<std::string>>()>;
// The stored Twilio account sid, nullopt when no account is connected.
using TwilioAccountLookup = std::function<Result<std::optional<std::string>>()>;

SmsLoader web2sms_loader(ValueLookup settings, ValueLookup secrets);
SmsLoader twilio_sms_loader(TwilioAccountLookup account, ValueLookup secrets);
SmsLoader telnyx_sms_loader(ValueLookup secrets, TelnyxSidsLookup numbers);
SmsLoader zadarma_sms_loader(ValueLookup secrets);

// The four standard loaders in their order.
std::vector<SmsLoader> sms_standard_loaders(ValueLookup settings, ValueLookup secrets,
                                            TwilioAccountLookup twilio_account,
                                            TelnyxSidsLookup telnyx_numbers);

// SHA-512 over the request's signing text, as 128 lower-case hex digits.
std::string web2sms_signature(std::string_view api_key, std::string_view secret_key,
                              std::string_view nonce, std::string_view sender,
                              std::string_view recipient, std::string_view message);

// The answer's text on success; a `provider` error when Web2SMS refused.
Result<std::string> web2sms_reply_check(std::uint16_t status, std::string_view body);

// Trims white space and keeps at most 200 characters, adding "…" when cut.
std::string web2sms_cut(std::string_view text);

extern const i18n::Text kWeb2SmsHttpStatus;
extern const i18n::Text kWeb2SmsRejectedCode;
extern const i18n::Text kWeb2SmsRejected;

}  // namespace corvane::alerts
