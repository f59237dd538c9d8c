#pragma once
// The alert channels as the alerts screen shows them, test results, the
// bound Telegram chat, the Web2SMS input and the alert throttle state.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::alerts {

struct TelegramAlertStatus {
  bool has_token = false;
  std::optional<std::string> bot;
  std::optional<std::string> chat_name;
};

struct Web2SmsAlertStatus {
  bool configured = false;
  std::optional<std::string> api_key;  // always the masked form
  std::optional<std::string> sender;
};

struct AlertsStatus {
  TelegramAlertStatus telegram;
  Web2SmsAlertStatus web2sms;
};

// The API key as the status shows it: first 4 characters, "…", last 4;
// "••••" for a key of 8 characters or fewer.
std::string web2sms_api_key_mask(std::string_view key);

// A key given back on save that equals the mask of the stored key means
// "keep the stored key".
bool web2sms_api_key_is_mask_of(std::string_view given, std::string_view stored);

enum class AlertTestChannel { sms, telegram };

struct AlertTestResult {
  AlertTestChannel channel = AlertTestChannel::sms;
  bool ok = false;
  std::string message;
};

struct TelegramChat {
  std::int64_t id = 0;
  std::string name;
};

struct Web2SmsInput {
  std::string api_key;
  std::string secret_key;
  std::string sender;
};

}  // namespace corvane::alerts
