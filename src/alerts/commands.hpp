#pragma once
// The alert channels as the commands and the alert core see them: the
// status the alerts screen shows, where alerts go (the settings' alert
// phone and the bound Telegram chat), and the two channel sends for them.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "alerts/delivery.hpp"
#include "models/alerts/alerts_status.hpp"

namespace corvane {
struct AppState;
namespace runtime {
class Runtime;
}
}  // namespace corvane

namespace corvane::alerts {

inline constexpr std::string_view kWeb2SmsApiKeySecret = "alerts:web2sms_api_key";
inline constexpr std::string_view kWeb2SmsSecretSecret = "alerts:web2sms_secret";

// Never fails: a part that cannot be read shows as absent. Reads the
// database and the vault (blocking pool).
AlertsStatus alerts_status_read(AppState& state);

// Where an alert goes: the phone of the settings, the bound chat (a read
// error counts as no chat). Blocking pool.
struct AlertTargets {
  std::optional<std::string> phone;
  std::optional<TelegramChat> chat;
};
AlertTargets alert_targets_read(AppState& state);
// An alert phone is set or a chat is bound.
bool alerts_has_target(AppState& state);

// The SMS and Telegram sends for the targets; a side without its target
// is none.
struct ChannelSends {
  std::optional<ChannelSend> sms;
  std::optional<ChannelSend> telegram;
};
ChannelSends alert_channel_sends(AlertTargets targets, std::shared_ptr<AppState> state, runtime::Runtime& rt);

namespace texts {
extern const i18n::Text kWeb2SmsSenderMissing;
extern const i18n::Text kWeb2SmsApiKeyMissing;
extern const i18n::Text kWeb2SmsSecretMissing;
}  // namespace texts

}  // namespace corvane::alerts
