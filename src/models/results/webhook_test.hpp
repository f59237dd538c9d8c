#pragma once
// Result of one test delivery of an agent's webhook.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/text.hpp"
#include "json/record.hpp"
#include "base/app_error.hpp"
#include "models/enums.hpp"

namespace corvane {

extern const i18n::Text kWebhookTestNoContent;
extern const i18n::Text kWebhookTestTimeout;
extern const i18n::Text kWebhookTestNoConnection;
extern const i18n::Text kWebhookTestFailed;
extern const i18n::Text kWebhookTestNoBeforeUrl;
extern const i18n::Text kWebhookTestNoEndUrl;

struct WebhookTestResult {
  bool ok = false;
  std::optional<std::uint16_t> status_code;
  std::uint32_t latency_ms = 0;
  std::string detail;
  bool operator==(const WebhookTestResult&) const = default;
};
CORVANE_JSON_RECORD(WebhookTestResult);

// Longest answer body kept in `detail`, in characters.
inline constexpr std::size_t kWebhookTestDetailChars = 500;

// The webhook answered: `ok` for 200..299; the body cut to its first 500
// characters, or the no-content text for an empty body.
WebhookTestResult webhook_test_answered(std::uint16_t status, std::string_view body, std::uint32_t latency_ms);

enum class WebhookTestFailure { timeout, no_connection, other };
// No answer arrived; `error` fills the text of other failures.
WebhookTestResult webhook_test_failed(WebhookTestFailure failure, std::string_view error, std::uint32_t latency_ms);

// Refusal of a test of a webhook that has no address (`invalid_input`).
AppError webhook_test_no_url_error(WebhookKind kind);

}  // namespace corvane
