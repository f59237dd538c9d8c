#include "models/call/webhook_delivery.hpp"

#include <fmt/format.h>

#include "i18n/text.hpp"
#include "models/call/text_cut.hpp"
#include "util/text.hpp"

namespace corvane {

CORVANE_TEXT(kWebhookNoAnswer, "models/call.webhook_no_answer",
             "Serverul nu a răspuns în 10 s.",
             "The server didn't respond within 10 s.",
             "Il server non ha risposto entro 10 s.",
             "El servidor no ha respondido en 10 s.");

// Every element is required in the array form; the last three may be null.
CORVANE_JSON_FIELDS(WebhookDelivery, "WebhookDelivery",
                    json::field<&WebhookDelivery::at>("at"),
                    json::field<&WebhookDelivery::ok>("ok"),
                    json::field<&WebhookDelivery::status_code>("status_code"),
                    json::field<&WebhookDelivery::latency_ms>("latency_ms"),
                    json::field<&WebhookDelivery::error>("error"))
CORVANE_JSON_REGISTER(WebhookDelivery);

WebhookDelivery webhook_delivery_answered(std::int64_t at, std::uint32_t latency_ms,
                                          std::uint16_t status, std::string_view body) {
  WebhookDelivery d{at, status >= 200 && status <= 299, status, latency_ms, std::nullopt};
  if (!d.ok) d.error = fmt::format("HTTP {}: {}", status, first_chars(util::trim(body), 200));
  return d;
}

WebhookDelivery webhook_delivery_timed_out(std::int64_t at, std::uint32_t latency_ms) {
  return WebhookDelivery{at, false, std::nullopt, latency_ms, i18n::tr(kWebhookNoAnswer)};
}

WebhookDelivery webhook_delivery_failed(std::int64_t at, std::uint32_t latency_ms, std::string error) {
  return WebhookDelivery{at, false, std::nullopt, latency_ms, std::move(error)};
}

}  // namespace corvane
