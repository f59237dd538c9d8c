#pragma once
// The local half of a carrier disconnect: the carrier's numbers, what was
// saved at import for each, and the carrier's SIP connection row, removed
// under one hold of the database lock so no other store call lands between.
// One transaction: the first failure stops the removal, undoes it and is
// returned.
#include <optional>
#include <string>
#include <vector>

#include "db/lock.hpp"
#include "base/result.hpp"
#include "models/numbers/number_record.hpp"

namespace corvane::telephony {

// Per number `telnyx.prev_connection.{sid}`, `telnyx.failover.{sid}` and
// the number; then the account row when there is one.
Status db_telnyx_remove_all(db::DbLock& db, const std::vector<numbers::NumberRecord>& numbers,
                            const std::optional<std::string>& account_id);
// Per number `zadarma.prev_sip.{n}` and the number; then
// `zadarma.prev_redirection`; then the account row when there is one.
Status db_zadarma_remove_all(db::DbLock& db, const std::vector<numbers::NumberRecord>& numbers,
                             const std::optional<std::string>& account_id);

// The problem lines of the numbers whose carrier restore failed, joined by
// "; " in order (the detail of a disconnect's `numbers` step).
std::string restore_problems_join(const std::vector<std::string>& lines);

}  // namespace corvane::telephony
