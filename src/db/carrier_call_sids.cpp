/*
 * Remembers answered call ids in one table, so a caller can check an id, record it, and later drop
 * old rows by time.
 */
#include "db/carrier_call_sids.hpp"

namespace corvane::db {

std::string carrier_call_sids_schema() {
  return R"(CREATE TABLE carrier_call_sids (
  call_sid TEXT PRIMARY KEY NOT NULL,
  answered_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX carrier_call_sids_by_time ON carrier_call_sids (answered_ms);
)";
}

Result<bool> carrier_call_sid_known(DbLock& lock, std::string_view call_sid) {
  return with_db(lock, [&](Connection& c) -> Result<bool> {
    // call_sid is the primary key, so the count is 0 or 1.
    CV_TRY(n, c.query_int("SELECT count(*) FROM carrier_call_sids WHERE call_sid = ?1", call_sid));
    return n > 0;
  });
}

Status carrier_call_sid_record(DbLock& lock, std::string_view call_sid, std::int64_t now_ms) {
  return with_db(lock, [&](Connection& c) -> Status {
    // Recording an id again replaces its row, so the later answered_ms decides when it is pruned.
    CV_CHECK(c.execute("INSERT OR REPLACE INTO carrier_call_sids (call_sid, answered_ms) VALUES (?1, ?2)", call_sid,
                       now_ms));
    return {};
  });
}

Result<std::uint64_t> carrier_call_sids_prune(DbLock& lock, std::int64_t before_ms) {
  return with_db(lock, [&](Connection& c) -> Result<std::uint64_t> {
    // A row stamped exactly before_ms stays.
    CV_TRY(n, c.execute("DELETE FROM carrier_call_sids WHERE answered_ms < ?1", before_ms));
    return static_cast<std::uint64_t>(n);
  });
}

}  // namespace corvane::db
