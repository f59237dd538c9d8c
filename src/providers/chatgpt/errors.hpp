#pragma once
// The errors of requests made with the ChatGPT account (model list,
// Responses requests, the key test): a text per known subscription code, a
// text per status for 401, 403 and 503, the shared provider error
// otherwise; the usage-limit reset time in the machine's local time and the
// request id for support.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace corvane::chatgpt {

struct ChatgptErrorFields {
  std::optional<std::string> code;
  std::optional<std::string> param;
  std::optional<std::string> message;
};

ChatgptErrorFields chatgpt_error_fields(std::string_view body);
AppError chatgpt_error_from_response(std::uint16_t status, std::string_view body,
                                     std::optional<std::string_view> retry_after,
                                     std::optional<std::string_view> request_id, std::int64_t now_ms);
std::optional<AppError> chatgpt_error_from_code(std::string_view code, const std::optional<std::string>& param,
                                                std::optional<std::int64_t> reset_ms, std::int64_t now_ms);
std::optional<std::int64_t> chatgpt_limit_reset_at(std::optional<std::string_view> retry_after, std::string_view body,
                                                   std::int64_t now_ms);
// "%H:%M", or "%d.%m.%Y %H:%M" from 20 hours ahead, in the machine's zone.
std::string chatgpt_reset_time_text(std::int64_t reset_ms, std::int64_t now_ms);
std::string chatgpt_usage_hint();

}  // namespace corvane::chatgpt
