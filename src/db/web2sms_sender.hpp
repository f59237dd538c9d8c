#pragma once
// The sender name of the Web2SMS alert channel, kept under the module key
// `alerts.web2sms_sender`.
#include <optional>
#include <string>

#include "db/lock.hpp"

namespace corvane::db {

// The stored sender, as stored; none when the key is missing, null, blank
// (Unicode white space only) or can't be read. Never fails.
std::optional<std::string> alerts_web2sms_sender(DbLock& lock);

}  // namespace corvane::db
