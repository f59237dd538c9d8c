#pragma once
// The alert channels as the alerts screen shows them, test results, the
// bound Telegram chat, the Web2SMS input and the alert throttle state.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane::alerts {

struct TelegramAlertStatus {
  bool has_token = false;
  std::optional<std::string> bot;
  std::optional<std::string> chat_name;
};
CORVANE_JSON_RECORD(TelegramAlertStatus);

struct Web2SmsAlertStatus {
  bool configured = false;
  std::optional<std::string> api_key;  // always the masked form
  std::optional<std::string> sender;
};
CORVANE_JSON_RECORD(Web2SmsAlertStatus);

struct AlertsStatus {
  TelegramAlertStatus telegram;
  Web2SmsAlertStatus web2sms;
};
CORVANE_JSON_RECORD(AlertsStatus);

// The API key as the status shows it: first 4 characters, "…", last 4;
// "••••" for a key of 8 characters or fewer.
std::string web2sms_api_key_mask(std::string_view key);

// A key given back on save that equals the mask of the stored key means
// "keep the stored key".
bool web2sms_api_key_is_mask_of(std::string_view given, std::string_view stored);

enum class AlertTestChannel { sms, telegram };
CORVANE_JSON_ENUM(AlertTestChannel, "sms", "telegram")

struct AlertTestResult {
  AlertTestChannel channel = AlertTestChannel::sms;
  bool ok = false;
  std::string message;
};
CORVANE_JSON_RECORD(AlertTestResult);

struct TelegramChat {
  std::int64_t id = 0;
  std::string name;
};
CORVANE_JSON_RECORD(TelegramChat);

struct Web2SmsInput {
  std::string api_key;
  std::string secret_key;
  std::string sender;
};
CORVANE_JSON_RECORD(Web2SmsInput);

// What the alerts status is built from: the vault and the settings.
struct AlertsStored {
  bool telegram_token = false;
  std::optional<std::string> telegram_bot;
  std::optional<TelegramChat> telegram_chat;
  std::optional<std::string> web2sms_api_key;  // as the vault holds it
  bool web2sms_secret = false;
  std::optional<std::string> web2sms_sender;
};

// The status shown to the interface: the API key only in masked form, the
// secret key never.
AlertsStatus alerts_status_build(const AlertsStored& stored);

// The API key to keep after a save: the stored one when the given key is
// its mask (the interface sent back what the status showed), else the given.
std::string web2sms_api_key_to_store(std::string given, const std::optional<std::string>& stored);

// One alert in the throttle state: its class, when it was last sent and
// how many occurrences were held back since.
struct Entry {
  AlertClass alert_class = AlertClass::failure;  // key "class"
  std::int64_t last_sent_ms = 0;
  std::uint32_t affected = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};
CORVANE_JSON_RECORD(Entry);

// The alert throttle state kept under the setting `alerts.throttle`; alert
// keys are written in ascending byte order.
struct Throttle {
  std::map<std::string, Entry> entries;
  friend bool operator==(const Throttle&, const Throttle&) = default;
};
CORVANE_JSON_RECORD(Throttle);

}  // namespace corvane::alerts
