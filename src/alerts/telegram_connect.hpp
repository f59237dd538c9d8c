#pragma once
// Setting up the Telegram channel: a new bot token checked by its form and
// by Telegram, stored with the bot's name (the old chat binding dropped),
// then the chat bound: the chat of the latest message waiting for the bot,
// greeted once. Telegram's queue is read without waiting, so a caller that
// waits for the owner's message calls again without a token.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "json/value.hpp"
#include "base/result.hpp"
#include "models/alerts/alerts_status.hpp"

namespace corvane {
struct AppState;
namespace runtime {
class Runtime;
}
}  // namespace corvane

namespace corvane::alerts {

// No white space anywhere and at least one ":".
bool telegram_token_form_ok(std::string_view token);

// What one `getUpdates` result gives: the last update id read and the chat
// of the last update that names one.
struct TelegramUpdatesScan {
  std::optional<std::int64_t> last_update_id;
  std::optional<TelegramChat> chat;
};
TelegramUpdatesScan telegram_updates_scan(const json::Value& result);
// The title; else first and last name; else "@username"; else "your chat".
std::string telegram_chat_name(const json::Value& chat);

// A token (not blank) starts over with a new bot; none or a blank one goes
// on binding with the stored token.
boost::asio::awaitable<Status> telegram_connect(std::optional<std::string> token, std::shared_ptr<AppState> state,
                                                runtime::Runtime& rt);

namespace texts {
extern const i18n::Text kTelegramTokenForm;
extern const i18n::Text kTelegramPasteToken;
extern const i18n::Text kTelegramConnected;
extern const i18n::Text kTelegramYourChat;
}  // namespace texts

}  // namespace corvane::alerts
