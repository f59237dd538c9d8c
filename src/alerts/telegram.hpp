#pragma once
// The Telegram channel: the owner's bot (its token from the vault, the Bot
// API address from the settings), one Bot API call with its reply judged the
// same way for every method, and the send of one alert text to the bound
// chat. The token is part of every request address, so no address ever
// reaches a message, a result or the log.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "alerts/delivery.hpp"
#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "json/value.hpp"
#include "base/result.hpp"
#include "models/alerts/alerts_status.hpp"
#include "providers/http/client.hpp"
#include "secrets/vault.hpp"

namespace corvane {
struct AppState;
namespace runtime {
class Runtime;
}
}  // namespace corvane

namespace corvane::alerts {

inline constexpr std::string_view kTelegramDefaultBase = "https://api.telegram.org";
inline constexpr std::string_view kTelegramTokenSecret = "alerts:telegram_token";
inline constexpr std::string_view kTelegramService = "Telegram";

// Built for each use, never stored.
struct TelegramBot {
  std::string api_base;  // no trailing "/"
  std::string token;     // trimmed
  HttpClient http;
};

// The bot of the given token, at `alerts.telegram_api_base` (else the
// public Bot API).
TelegramBot telegram_bot_new(db::DbLock& db, std::string_view token, HttpClient http);
// The stored token's bot; none when no token (or a blank one) is stored; a
// vault failure as it is. Reads the database and the vault: blocking pool.
Result<std::optional<TelegramBot>> telegram_bot_load(db::DbLock& db, const SecretVault& vault, HttpClient http);

// The reply of a Bot API call: its `result` (null when absent) when `ok` is
// true, whatever the status; else `unauthorized` (401, 404) or `provider`
// with the clipped `description`, or "HTTP {status}" when there is none. A
// body that is not JSON reads as null.
Result<json::Value> telegram_reply_read(std::uint16_t status, std::string_view body);

// POST {base}/bot{token}/{method} with the JSON parameters, 20 s for the
// whole exchange.
boost::asio::awaitable<Result<json::Value>> telegram_call(TelegramBot bot, std::string method, json::Value params);

// The `sendMessage` body: the chat id, the text unchanged, no link preview.
json::Value telegram_message_params(std::int64_t chat_id, std::string text);

// Sends the text to the bound chat; none when no chat is bound (nothing is
// read or sent). Every failure is a report with ok false.
boost::asio::awaitable<std::optional<ChannelReport>> telegram_send_message(std::optional<TelegramChat> chat,
                                                                           std::string text,
                                                                           std::shared_ptr<AppState> state,
                                                                           runtime::Runtime& rt);

namespace texts {
extern const i18n::Text kTelegramTokenMissing;
extern const i18n::Text kTelegramTokenRejected;
extern const i18n::Text kTelegramCannotWrite;
extern const i18n::Text kTelegramRefused;
extern const i18n::Text kTelegramDelivered;
extern const i18n::Text kTelegramFailed;
}  // namespace texts

}  // namespace corvane::alerts
