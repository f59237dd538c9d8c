/*
 * Appends turns to a call, lists them and assembles the detail of one call from them. Turn rows
 * refer to their call by its integer key, so both the append and the list go through the calls
 * table to translate the id. The list's select order must match the positions that the row reader
 * uses. Functions that take a Connection rely on the caller's hold of the lock; the db_ ones take
 * that hold for the whole of their work.
 */
#include "db/turns.hpp"

#include <fmt/format.h>

#include "db/calls.hpp"
#include "db/row_query.hpp"
#include "json/record.hpp"

namespace corvane::db {

Result<CallTurn> call_turn_from_row(const Row& row) {
  CallTurn t;
  CV_TRY(call_id, row.text(0));
  t.call_id = std::move(call_id);
  CV_TRY(idx, row.position(1));
  t.idx = idx;
  CV_TRY(role_text, row.text(2));
  auto role = json::enum_parse<TurnRole>(role_text);
  if (!role) return app_error_db(fmt::format("conversion failure in column 2: {}", role.error().message));
  t.role = *role;
  CV_TRY(text, row.text(3));
  t.text = std::move(text);
  CV_TRY(at, row.integer(4));
  t.at_ms = at;
  CV_TRY(meta_text, row.text(5));
  auto meta = json::read_text<TurnMeta>(meta_text);
  if (!meta) return app_error_db(fmt::format("conversion failure in column 5: {}", meta.error().message));
  t.meta = std::move(*meta);
  return t;
}

// Takes the index first and inserts second, with no transaction of its own, so the caller's hold
// of the lock must span both statements: another append between them could choose the same index.
// Indexes 0, 1 and 4 give 5; gaps are not filled.
Result<CallTurn> call_turns_append(Connection& conn, std::string_view call_id, const NewTurn& turn) {
  // The turns name their call by its key; a call that is not there is the
  // no-row error.
  CV_TRY(next, conn.prepare("SELECT c.key, COALESCE((SELECT MAX(t.idx) + 1 FROM call_turns t WHERE t.call_key = c.key), "
                            "0) FROM calls c WHERE c.id = ?1"));
  // A call without turns still gives a row, with index 0, because COALESCE replaces the null
  // maximum.
  CV_TRY(place, sql_query_row(next, call_id, [](const Row& r) -> Result<std::pair<std::int64_t, std::uint32_t>> {
           CV_TRY(key, r.integer(0));
           CV_TRY(idx, r.position(1));
           return std::pair{key, idx};
         }));
  const std::string meta = json::to_text(turn.meta);
  CV_CHECK(execute_params(conn,
                          "INSERT INTO call_turns (call_key, idx, role, text, at_ms, meta) VALUES (?1, ?2, ?3, ?4, "
                          "?5, ?6)",
                          {place.first, static_cast<std::int64_t>(place.second),
                           std::string(json::enum_text(turn.role)), turn.text, turn.at_ms, meta}));
  return CallTurn{std::string(call_id), place.second, turn.role, turn.text, turn.at_ms, turn.meta};
}

Result<std::vector<CallTurn>> call_turns_list(Connection& conn, std::string_view call_id) {
  std::vector<CallTurn> out;
  // SQLite keeps the written order of a CROSS JOIN, so the call is found first and its turns
  // follow from the key. An unknown id gives an empty list, not an error.
  CV_CHECK(for_each_row(conn,
                        "SELECT c.id, t.idx, t.role, t.text, t.at_ms, t.meta FROM calls c CROSS JOIN call_turns t ON "
                        "t.call_key = c.key WHERE c.id = ?1 ORDER BY t.at_ms, t.idx",
                        {std::string(call_id)}, [&](const Row& r) -> Status {
                          CV_TRY(t, call_turn_from_row(r));
                          out.push_back(std::move(t));
                          return {};
                        }));
  return out;
}

Result<CallDetail> call_detail_get(Connection& conn, std::string_view call_id, const AfterCallReads& after_call) {
  CallDetail d;
  CV_TRY(call, calls_get_by_id(conn, call_id));
  d.call = std::move(call);
  CV_TRY(turns, call_turns_list(conn, call_id));
  d.turns = std::move(turns);
  // Runs after both loads because the check is handed the call and its turns; without a callback
  // the flag is false.
  d.after_call_runnable = after_call.can_run && after_call.can_run(conn, d.call, d.turns).ok();
  if (after_call.latest_run) {
    CV_TRY(run, after_call.latest_run(conn, call_id));
    d.after_call = std::move(run);
  }
  return d;
}

Result<CallTurn> db_turn_insert(DbLock& lock, std::string_view call_id, const NewTurn& turn) {
  return with_db(lock, [&](Connection& c) { return call_turns_append(c, call_id, turn); });
}
Result<std::vector<CallTurn>> db_call_turns(DbLock& lock, std::string_view call_id) {
  return with_db(lock, [&](Connection& c) { return call_turns_list(c, call_id); });
}

Result<CallDetail> db_call_detail(DbLock& lock, std::string_view call_id, const AfterCallReads& after_call) {
  return with_db(lock, [&](Connection& c) { return call_detail_get(c, call_id, after_call); });
}

Result<std::pair<CallRecord, std::vector<CallTurn>>> db_call_with_turns(DbLock& lock, std::string_view call_id) {
  return with_db(lock, [&](Connection& c) -> Result<std::pair<CallRecord, std::vector<CallTurn>>> {
    CV_TRY(call, calls_get_by_id(c, call_id));
    CV_TRY(turns, call_turns_list(c, call_id));
    return std::make_pair(std::move(call), std::move(turns));
  });
}

}  // namespace corvane::db
