/*
 * Turns a failed read, an absent value and a blank one alike into no sender; the trimming only
 * tests for blankness.
 */
#include "db/web2sms_sender.hpp"

#include "db/access.hpp"
#include "db/module_keys.hpp"
#include "util/text.hpp"

namespace corvane::db {

std::optional<std::string> alerts_web2sms_sender(DbLock& lock) {
  auto stored = db_setting_get_string(lock, keys::kAlertsWeb2smsSender);
  if (!stored || !*stored) return std::nullopt;
  if (util::trim(**stored).empty()) return std::nullopt;
  return std::move(**stored);
}

}  // namespace corvane::db
