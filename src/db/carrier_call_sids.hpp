#pragma once
// The carrier call ids (Twilio `CallSid`) the voice webhook has answered,
// whatever the answer (a session, the fallback number, a refusal), each
// with the time of that answer; beside them, under the same column, the
// keys of what the carrier signed for those answers ("sha256:" and 64 hex
// digits, which no call id reads). A signed webhook has no time or nonce of
// its own, so a copy sent again later, spelled the same or anew, would be
// answered afresh: the voice webhook answers a call id, and a signature, at
// most once, and this table keeps that across restarts. The carrier never
// gives two calls one id, so a row is kept as long as the calls themselves
// may be (retention prunes them).
#include <cstdint>
#include <string>
#include <string_view>

#include "db/lock.hpp"
#include "db/sqlite.hpp"

namespace corvane::db {

// The migration's text.
std::string carrier_call_sids_schema();

// Whether the call id (or signed key) was answered (and is still kept).
Result<bool> carrier_call_sid_known(DbLock& lock, std::string_view call_sid);
// Records the call id (or signed key) as answered at `now_ms` (Unix milliseconds).
Status carrier_call_sid_record(DbLock& lock, std::string_view call_sid, std::int64_t now_ms);
// Deletes the call ids answered before `before_ms`: the number deleted.
Result<std::uint64_t> carrier_call_sids_prune(DbLock& lock, std::int64_t before_ms);

}  // namespace corvane::db
