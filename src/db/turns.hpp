#pragma once
// The call_turns table: appending a turn with the next free index and
// listing a call's turns in conversation order; the call detail that the
// interface opens for one call.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/lock.hpp"
#include "models/call/call_detail.hpp"
#include "models/call/call_record.hpp"
#include "models/call/call_turn.hpp"

namespace corvane::db {

struct NewTurn {
  TurnRole role = TurnRole::agent;
  std::string text;
  std::int64_t at_ms = 0;
  TurnMeta meta;
};

// Reads a row of "call_id, idx, role, text, at_ms, meta".
Result<CallTurn> call_turn_from_row(const Row& row);

Result<CallTurn> call_turns_append(Connection& conn, std::string_view call_id, const NewTurn& turn);
Result<std::vector<CallTurn>> call_turns_list(Connection& conn, std::string_view call_id);

// What the call detail reads of after-call processing, on the same
// connection and under the same hold of the lock: whether a run may start
// for the call now (any error means no), and the call's latest run.
struct AfterCallReads {
  std::function<Status(Connection&, const CallRecord&, const std::vector<CallTurn>&)> can_run;
  std::function<Result<std::optional<AfterCallRun>>(Connection&, std::string_view call_id)> latest_run;
};

// The call, its turns, its latest after-call run and whether a run may
// start. A failure of the call, the turns or the latest run is the result.
Result<CallDetail> call_detail_get(Connection& conn, std::string_view call_id, const AfterCallReads& after_call);

// Accesses: one hold of the lock each.
Result<CallTurn> db_turn_insert(DbLock& lock, std::string_view call_id, const NewTurn& turn);
Result<std::vector<CallTurn>> db_call_turns(DbLock& lock, std::string_view call_id);
Result<CallDetail> db_call_detail(DbLock& lock, std::string_view call_id, const AfterCallReads& after_call);
// The call and its turns under one hold of the lock.
Result<std::pair<CallRecord, std::vector<CallTurn>>> db_call_with_turns(DbLock& lock, std::string_view call_id);

}  // namespace corvane::db
