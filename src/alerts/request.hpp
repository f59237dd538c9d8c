#pragma once
// Small helpers of the alert channels and the Telegram binding: a failed
// HTTP exchange as a short error worded for the owner, and a channel's base
// address read from the settings. Quoted reply texts are cut with text_cut
// (web2sms_text.hpp).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "providers/http/error.hpp"

namespace corvane::alerts {

// Every alert request, from connecting to the last byte of the answer.
inline constexpr auto kAlertRequestTimeout = std::chrono::seconds(20);
// Texts quoted from a service's reply keep at most this many characters.
inline constexpr std::size_t kQuoteLimit = 200;

// `timeout` "{service} didn't respond in time." for a time-out; otherwise
// `network` "Couldn't reach {service}: {description}" with the request
// address taken out of the client's description (a bot token travels in it).
AppError http_error_brief(std::string_view service, const HttpError& error);

// The stored address when it is not blank (used as stored), else the
// default; every trailing "/" removed.
std::string alerts_api_base_pick(const std::optional<std::string>& stored, std::string_view fallback);
// The same for a settings key read under the database lock (the address
// check of the override keys applies); a read error counts as unset.
std::string alerts_api_base(db::DbLock& db, std::string_view key, std::string_view fallback);

namespace texts {
extern const i18n::Text kAlertTimeout;
extern const i18n::Text kAlertNetwork;
}  // namespace texts

}  // namespace corvane::alerts
