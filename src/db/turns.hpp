#pragma once
// The call_turns table: appending a turn with the next free index and
// listing a call's turns in conversation order.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/lock.hpp"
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

// Accesses: one hold of the lock each.
Result<CallTurn> db_turn_insert(DbLock& lock, std::string_view call_id, const NewTurn& turn);
Result<std::vector<CallTurn>> db_call_turns(DbLock& lock, std::string_view call_id);
// The call and its turns under one hold of the lock.
Result<std::pair<CallRecord, std::vector<CallTurn>>> db_call_with_turns(DbLock& lock, std::string_view call_id);

}  // namespace corvane::db
