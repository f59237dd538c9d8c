/*
 * Binds the alert records to JSON and carries the Web2SMS API key to the screen and back without
 * showing it whole. The status holds a mask of the key; on saving, the given key is compared with
 * a freshly made mask to tell an untouched field from a new key. Both directions use the same mask
 * function, so a change to the mask form applies to showing and recognising alike.
 */
#include "models/alerts/alerts_status.hpp"

#include "models/alerts/mask.hpp"

namespace corvane::alerts {

// The names of the channels are set beside the enum in the header, so no field list is needed.
CORVANE_JSON_REGISTER(AlertTestChannel);

CORVANE_JSON_FIELDS(TelegramAlertStatus, "TelegramAlertStatus",
                    json::field<&TelegramAlertStatus::has_token>("has_token"),
                    json::field<&TelegramAlertStatus::bot>("bot"),
                    json::field<&TelegramAlertStatus::chat_name>("chat_name"))
CORVANE_JSON_REGISTER(TelegramAlertStatus);

CORVANE_JSON_FIELDS(Web2SmsAlertStatus, "Web2SmsAlertStatus",
                    json::field<&Web2SmsAlertStatus::configured>("configured"),
                    json::field<&Web2SmsAlertStatus::api_key>("api_key"),
                    json::field<&Web2SmsAlertStatus::sender>("sender"))
CORVANE_JSON_REGISTER(Web2SmsAlertStatus);

CORVANE_JSON_FIELDS(AlertsStatus, "AlertsStatus",
                    json::field<&AlertsStatus::telegram>("telegram"),
                    json::field<&AlertsStatus::web2sms>("web2sms"))
CORVANE_JSON_REGISTER(AlertsStatus);

CORVANE_JSON_FIELDS(AlertTestResult, "AlertTestResult",
                    json::field<&AlertTestResult::channel>("channel"),
                    json::field<&AlertTestResult::ok>("ok"),
                    json::field<&AlertTestResult::message>("message"))
CORVANE_JSON_REGISTER(AlertTestResult);

CORVANE_JSON_FIELDS(TelegramChat, "TelegramChat",
                    json::field<&TelegramChat::id>("id"),
                    json::field<&TelegramChat::name>("name"))
CORVANE_JSON_REGISTER(TelegramChat);

CORVANE_JSON_FIELDS(Web2SmsInput, "Web2SmsInput",
                    json::field<&Web2SmsInput::api_key>("api_key"),
                    json::field<&Web2SmsInput::secret_key>("secret_key"),
                    json::field<&Web2SmsInput::sender>("sender"))
CORVANE_JSON_REGISTER(Web2SmsInput);

// The JSON key is "class", which C++ reserves, so the member has another name.
CORVANE_JSON_FIELDS(Entry, "Entry",
                    json::field<&Entry::alert_class>("class"),
                    json::field<&Entry::last_sent_ms>("last_sent_ms"),
                    json::field<&Entry::affected>("affected"))
CORVANE_JSON_REGISTER(Entry);

CORVANE_JSON_FIELDS(Throttle, "Throttle",
                    json::field<&Throttle::entries>("entries"))
CORVANE_JSON_REGISTER(Throttle);

std::string web2sms_api_key_mask(std::string_view key) {
  // `mask_ends` gives no value for a key too short to show both ends, and the fixed dots stand in
  // for it.
  return mask_ends(key, 4).value_or("••••");
}

// With "abcd12345678wxyz" stored, only "abcd…wxyz" matches; the full key itself does not.
bool web2sms_api_key_is_mask_of(std::string_view given, std::string_view stored) {
  return given == web2sms_api_key_mask(stored);
}

AlertsStatus alerts_status_build(const AlertsStored& stored) {
  AlertsStatus s;
  s.telegram.has_token = stored.telegram_token;
  s.telegram.bot = stored.telegram_bot;
  // Only the name of the chat is passed on; its id stays out of the status.
  if (stored.telegram_chat) s.telegram.chat_name = stored.telegram_chat->name;
  // The optionals are tested for being set, not for their content. One missing part makes this
  // false, but the key mask and sender below are still shown, so a partly filled setup stays
  // visible.
  s.web2sms.configured = stored.web2sms_api_key && stored.web2sms_secret && stored.web2sms_sender;
  if (stored.web2sms_api_key) s.web2sms.api_key = web2sms_api_key_mask(*stored.web2sms_api_key);
  s.web2sms.sender = stored.web2sms_sender;
  return s;
}

// Without the mask test, saving an unchanged form would overwrite the real key with its mask. With
// nothing stored the given text is kept as it is, and an empty one isn't read as "keep the stored
// key".
std::string web2sms_api_key_to_store(std::string given, const std::optional<std::string>& stored) {
  if (stored && web2sms_api_key_is_mask_of(given, *stored)) return *stored;
  return given;
}

}  // namespace corvane::alerts
