#pragma once
// The carrier call ids (Twilio `CallSid`) whose voice webhook was answered
// with a session, each with the time of that answer. A signed webhook has no
// time or nonce of its own, so a copy sent again later would start a new
// session for a call long over: the voice webhook answers a call id at most
// once, and this table keeps that across restarts. Rows older than
// kCarrierCallSidKeep are deleted as new ones come.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/lock.hpp"
#include "db/sqlite.hpp"

namespace corvane::db {

inline constexpr std::chrono::hours kCarrierCallSidKeep{24};

// The migration's text.
std::string carrier_call_sids_schema();

// Whether the call id was answered (and is still kept).
Result<bool> carrier_call_sid_known(DbLock& lock, std::string_view call_sid);
// Records the call id as answered at `now_ms` (Unix milliseconds) and
// deletes the rows older than the keep period before it.
Status carrier_call_sid_record(DbLock& lock, std::string_view call_sid, std::int64_t now_ms);

}  // namespace corvane::db
