#pragma once
// The SMS channel: every connected SMS service (the Web2SMS gateway, then
// the Twilio, Telnyx and Zadarma accounts) tried in that order until one
// accepts the alert, the SMS form of the text, and the Web2SMS request.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "alerts/delivery.hpp"
#include "alerts/web2sms.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "providers/http/client.hpp"
#include "runtime/clock.hpp"

namespace corvane {
struct AppState;
namespace runtime {
class Runtime;
}
}  // namespace corvane

namespace corvane::alerts {

// The connected services in the order of choice and what their clients
// are built from, loaded afresh for every alert.
struct SmsSenders {
  std::vector<SmsService> services;
  HttpClient http;
  std::string twilio_base;
  std::string telnyx_base;
  std::string zadarma_base;
};

// Reads the settings and the vault (blocking pool); the first failure of
// any service's load is the error.
Result<SmsSenders> sms_senders_load(AppState& state);

// "Web2SMS", "Twilio", "Telnyx" or "Zadarma".
std::string_view sms_service_name(const SmsService& service);

// Romanian letters with comma or cedilla to plain ones, dashes to "-",
// curly double quotes to '"', the ellipsis to "."; every other character
// unchanged, so the length in characters stays the same.
std::string sms_text_transliterate(std::string_view text);

// Whole seconds since 1970 in decimal; "0" before 1970.
std::string web2sms_nonce(runtime::WallTime now);
// The signed POST to {base}/prepaid/message, members in byte order.
HttpRequest web2sms_request_build(const Web2SmsService& config, std::string_view nonce, std::string_view to,
                                  std::string_view text);

// One attempt through one service: the text prepared for SMS, then that
// service's request.
boost::asio::awaitable<Status> sms_send_via(SmsService service, SmsSenders senders, std::string to, std::string text,
                                            runtime::WallTime now);

// The alert to the phone; none without a phone. The report names the
// service that sent it and shows the phone masked; every failure is a
// report with ok false.
boost::asio::awaitable<std::optional<ChannelReport>> sms_send_alert(std::optional<std::string> phone, std::string text,
                                                                    std::shared_ptr<AppState> state,
                                                                    runtime::Runtime& rt);

namespace texts {
extern const i18n::Text kSmsNoService;
extern const i18n::Text kSmsSent;
extern const i18n::Text kSmsServiceFailed;
extern const i18n::Text kSmsLoadFailed;
}  // namespace texts

}  // namespace corvane::alerts
