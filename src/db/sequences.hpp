#pragma once
// Accesses that carry their own statements or a short fixed sequence that
// no other access may interleave with: each takes the database lock once and
// runs its steps in order; the first failing step ends it and the earlier
// steps keep their effect.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock.hpp"
#include "models/after_call/after_call_records.hpp"
#include "models/enums.hpp"

namespace corvane::db {

// The call's outcome and its reason (none: NULL). An unknown id changes nothing.
Status db_call_outcome_set(DbLock& lock, std::string_view call_id, std::optional<CallOutcome> outcome,
                           const std::optional<std::string>& reason);
// Stamps the last forwarding of a number with the current time.
Status db_number_forwarded_set(DbLock& lock, std::string_view number_id, const std::string& forwarded_from);

// Starts (or restarts) an after-call round.
Status db_after_call_round_start(DbLock& lock, std::string_view call_id, std::uint32_t run, std::uint32_t idx,
                                 std::int64_t started_at);
// Stores how the round ended (the round's idx picks the row).
Status db_after_call_round_finish(DbLock& lock, std::string_view call_id, std::uint32_t run,
                                  const after_call::AfterCallRound& round);

// A document made by conversion takes the description, tags, visibility and
// per-agent access rules of the document it was made from.
Status db_document_convert_copy(DbLock& lock, std::string_view new_id, std::string_view source_id,
                                const std::string& description, const std::vector<std::string>& tags,
                                bool all_agents);

// Test calls are counted from now on.
Status db_tests_since_reset(DbLock& lock);
// The stored start of the test-call count, or `now` after storing it.
Result<std::int64_t> db_tests_since_get_or_init(DbLock& lock, std::int64_t now);

}  // namespace corvane::db
