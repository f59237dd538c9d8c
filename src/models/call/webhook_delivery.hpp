#pragma once
// The outcome of sending a call's post-call webhook.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "json/record.hpp"

namespace corvane {

struct WebhookDelivery {
  std::int64_t at = 0;  // Unix ms when the outcome was known
  bool ok = false;      // the endpoint answered 2xx
  std::optional<std::uint16_t> status_code;
  std::optional<std::uint32_t> latency_ms;
  std::optional<std::string> error;
  bool operator==(const WebhookDelivery&) const = default;
};
CORVANE_JSON_RECORD(WebhookDelivery);

// The endpoint answered with `status` and `body`.
WebhookDelivery webhook_delivery_answered(std::int64_t at, std::uint32_t latency_ms,
                                          std::uint16_t status, std::string_view body);
// No answer within the request's 10-second limit (text in the interface language).
WebhookDelivery webhook_delivery_timed_out(std::int64_t at, std::uint32_t latency_ms);
// Any other failure to send, with the failure's own description.
WebhookDelivery webhook_delivery_failed(std::int64_t at, std::uint32_t latency_ms, std::string error);

extern const i18n::Text kWebhookNoAnswer;

}  // namespace corvane
