/*
 * Deletes calls in bulk by funnelling each deletion into calls_delete_matching, which takes a
 * WHERE clause over the alias c. The chosen ids are frozen in temp.del_calls, the caller-memory
 * turns of other calls are rewritten, then the child rows and finally the calls are removed.
 * Callers get back the ids, the recording paths and the count of live calls passed over; no
 * recording file is touched here. The deleting db_ functions open the transaction: small jobs use
 * one, selections and age purges run through delete_in_chunks with one per chunk. The turn text is
 * process-wide state behind a mutex.
 */
#include "db/calls_delete.hpp"

#include <fmt/format.h>

#include <mutex>

#include "db/call_search_index.hpp"
#include "db/maintenance.hpp"
#include "db/transaction.hpp"
#include "json/record.hpp"
#include "base/app_error.hpp"
#include "base/log.hpp"
#include "models/call/call_turn.hpp"

namespace corvane::db {

namespace {

// Guards g_text, which is empty until a text is installed.
std::mutex g_text_mutex;
CallerMemoryText g_text;

// One turn to examine, copied out of the query so that the updates and deletes start after the
// read of call_turns has ended.
struct MemoryTurn {
  std::string call_id;
  std::int64_t call_key = 0;
  std::int64_t idx = 0;
  std::string meta;
};

// Calls started before `cutoff`, of the scope's agents.
CallWhere purge_where(std::int64_t cutoff, const PurgeScope& scope) {
  // The comparison is strict: a call that started exactly at the cutoff stays. PurgeAll adds no
  // condition, and neither does a PurgeExcept with an empty list.
  CallWhere w{"WHERE c.started_at < ?1", {cutoff}};
  if (const auto* a = std::get_if<PurgeAgent>(&scope)) {
    w.sql += " AND c.agent_id = ?2";
    w.params.push_back(a->agent_id);
  } else if (const auto* e = std::get_if<PurgeExcept>(&scope); e && !e->agent_ids.empty()) {
    // In SQL, NULL NOT IN (list) is NULL and not true, so without the IS NULL test calls that have
    // no agent would escape this purge.
    w.sql += " AND (c.agent_id IS NULL OR c.agent_id NOT IN (SELECT value FROM json_each(?2)))";
    w.params.push_back(json_string_list(e->agent_ids));
  }
  return w;
}

}  // namespace

// The swap leaves the previous text in the parameter, which is then returned; passing an empty
// function uninstalls it.
CallerMemoryText caller_memory_turn_text_set(CallerMemoryText text) {
  std::lock_guard<std::mutex> g(g_text_mutex);
  std::swap(g_text, text);
  return text;
}

bool caller_memory_turn_text_installed() {
  std::lock_guard<std::mutex> g(g_text_mutex);
  return static_cast<bool>(g_text);
}

// Takes the deleted ids out of the lists kept by the remaining calls' turns. `deleted` must hold
// the same ids as temp.del_calls: the table keeps the query away from calls that are going, the
// set filters the lists.
Status caller_memory_turns_prune(Connection& conn, const std::set<std::string>& deleted) {
  std::vector<MemoryTurn> turns;
  // json_extract raises an error on malformed JSON, so CASE lets it see valid text only; an
  // invalid meta gives NULL and the row isn't selected.
  CV_CHECK(for_each_row(conn,
                        "SELECT c.id, t.call_key, t.idx, t.meta FROM call_turns t JOIN calls c ON c.key = t.call_key\n"
                        "WHERE t.role = 'tool' AND CASE WHEN json_valid(t.meta) THEN json_extract(t.meta, '$.tool_name') END = ?1 AND c.id NOT IN "
                        "(SELECT id FROM temp.del_calls)",
                        {std::string(kCallerMemoryTool)}, [&](const Row& r) -> Status {
                          CV_TRY(id, r.text(0));
                          CV_TRY(key, r.integer(1));
                          CV_TRY(idx, r.integer(2));
                          CV_TRY(meta, r.text(3));
                          turns.push_back({std::move(id), key, idx, std::move(meta)});
                          return {};
                        }));
  // Copied under the mutex and called after its release, so the text function never runs with the
  // mutex held.
  CallerMemoryText text;
  {
    std::lock_guard<std::mutex> g(g_text_mutex);
    text = g_text;
  }
  for (const MemoryTurn& t : turns) {
    auto meta = json::read_text<TurnMeta>(t.meta);
    if (!meta) {
      // A turn of a call that stays, whose details can't be read: leave it
      // as it is rather than block the deletion of other calls.
      log::warn("db", "Tura {}/{} are detalii ilizibile și rămâne neschimbată: {}", t.call_id, t.idx,
                meta.error().message);
      continue;
    }
    // A turn with no result, or whose result isn't a list of strings, names no ids that could be
    // removed and stays unchanged.
    if (!meta->tool_result) continue;
    auto list = json::read_text<std::vector<std::string>>(*meta->tool_result);
    if (!list) continue;
    std::vector<std::string> kept;
    for (auto& id : *list)
      if (!deleted.count(id)) kept.push_back(std::move(id));
    // Moving strings out doesn't change the list's size, so equal sizes mean nothing was removed.
    // With [a, b, c] and b deleted, 2 differs from 3 and the turn is rewritten with text(2).
    if (kept.size() == list->size()) continue;
    // A turn left with no calls to mention is removed whole, which needs no installed text.
    if (kept.empty()) {
      CV_CHECK(execute_params(conn, "DELETE FROM call_turns WHERE call_key = ?1 AND idx = ?2", {t.call_key, t.idx}));
      continue;
    }
    meta->tool_result = json::to_text(kept);
    const std::string meta_text = json::to_text(*meta);
    if (!text) {
      // The turn would keep a text that names calls it no longer lists: stop
      // the deletion (its transaction is rolled back) rather than do that.
      log::error("db", "textul turei de memorie a apelantului nu e instalat; tura {}/{} nu poate fi rescrisă",
                 t.call_id, t.idx);
      return app_error_new(codes::internal,
                           "The caller-memory turn text is not installed; the deletion was stopped.");
    }
    CV_CHECK(execute_params(conn, "UPDATE call_turns SET text = ?3, meta = ?4 WHERE call_key = ?1 AND idx = ?2",
                            {t.call_key, t.idx, text(kept.size()), meta_text}));
  }
  return {};
}

// Must run inside a transaction, because a failure halfway returns at once and relies on the
// rollback to undo the earlier statements.
Result<DeletedCalls> calls_delete_matching(Connection& conn, const CallWhere& where) {
  DeletedCalls out;
  CV_TRY(live, query_count(conn, fmt::format("SELECT COUNT(*) FROM calls c {}",
                                             where_clause_and(where.sql, "c.status = 'live'")),
                           where.params));
  out.live_skipped = static_cast<std::int64_t>(live);
  // The table belongs to the connection and may already exist, so it is emptied before use.
  CV_CHECK(conn.execute_batch(
      "CREATE TEMP TABLE IF NOT EXISTS del_calls (id TEXT PRIMARY KEY, recording_path TEXT); DELETE FROM "
      "temp.del_calls;"));
  // The selection is stored once, so each later statement works on the same calls whatever has
  // been deleted by then.
  CV_CHECK(execute_params(conn,
                          fmt::format("INSERT INTO temp.del_calls (id, recording_path) SELECT c.id, c.recording_path "
                                      "FROM calls c {}",
                                      where_clause_and(where.sql, "c.status != 'live'")),
                          where.params));
  std::set<std::string> selected;
  CV_CHECK(for_each_row(conn, "SELECT id, recording_path FROM temp.del_calls", {}, [&](const Row& r) -> Status {
    CV_TRY(id, r.text(0));
    CV_TRY(path, r.opt_text(1));
    // The set takes a copy first; the next line moves the id away.
    selected.insert(id);
    out.ids.push_back(std::move(id));
    if (path) out.recording_paths.push_back(std::move(*path));
    return {};
  }));
  if (!out.ids.empty()) {
    CV_CHECK(caller_memory_turns_prune(conn, selected));
    CV_CHECK(call_search_index_forget(conn, "temp.del_calls"));
    // Stays in force until the end of this block, so it covers each DELETE below. Its constructor
    // can't return an error, hence the status check.
    const CallSearchPause pause(conn);
    CV_CHECK(pause.status());
    // The calls go last: turns are tied to a call by its key, which the first statement looks up
    // in calls.
    for (const char* sql : {"DELETE FROM call_turns WHERE call_key IN (SELECT c.key FROM temp.del_calls d JOIN calls c "
                            "ON c.id = d.id)",
                            "DELETE FROM after_call_steps WHERE call_id IN (SELECT id FROM temp.del_calls)",
                            "DELETE FROM after_call_rounds WHERE call_id IN (SELECT id FROM temp.del_calls)",
                            "DELETE FROM after_call_runs WHERE call_id IN (SELECT id FROM temp.del_calls)",
                            "DELETE FROM calls WHERE id IN (SELECT id FROM temp.del_calls)"}) {
      CV_CHECK(execute_params(conn, sql, {}));
    }
  }
  CV_CHECK(conn.execute_batch("DROP TABLE temp.del_calls;"));
  return out;
}

Result<DeletedCalls> calls_delete_by_ids(Connection& conn, const std::vector<std::string>& ids) {
  return calls_delete_matching(conn, calls_where_ids(ids));
}

// Ids of calls that aren't tests are passed over without an error and don't appear in the result.
Result<DeletedCalls> calls_delete_tests_by_ids(Connection& conn, const std::vector<std::string>& ids) {
  CallWhere w = calls_where_ids(ids);
  w.sql += " AND c." + std::string(kTestCallCondition);
  return calls_delete_matching(conn, w);
}

Result<DeletedCalls> calls_delete_selection(Connection& conn, const CallSelection& selection) {
  return calls_delete_matching(conn, call_selection_where(selection));
}

Result<DeletedCalls> calls_purge_select(Connection& conn, std::int64_t cutoff, const PurgeScope& scope) {
  return calls_delete_matching(conn, purge_where(cutoff, scope));
}

// `since` holds back the purge of older tests for one day. With since = 100,000,000 and now =
// 110,000,000, discard removes a test that ran from 101,000,000 to 105,000,000 (the limit is
// 106,400,000), but one started at 99,000,000 stays until now reaches 186,400,000.
Result<DeletedCalls> calls_purge_tests(Connection& conn, TestRetention mode, std::int64_t since, std::int64_t now) {
  const bool day_passed = now >= since + kDayMs;
  CallWhere w;
  switch (mode) {
    case TestRetention::keep: return DeletedCalls{};
    case TestRetention::day:
      if (!day_passed) return DeletedCalls{};
      w = {"c.started_at < ?1", {now - kDayMs}};
      break;
    case TestRetention::discard:
      // A test with no end time is aged from its start.
      if (day_passed) w = {"COALESCE(c.ended_at, c.started_at) < ?1", {now - kHourMs}};
      else w = {"c.started_at >= ?2 AND COALESCE(c.ended_at, c.started_at) < ?1", {now - kHourMs, since}};
      break;
  }
  // The branches above set a bare condition; WHERE is added here, once for each of them.
  w.sql = "WHERE c." + std::string(kTestCallCondition) + " AND " + w.sql;
  return calls_delete_matching(conn, w);
}

Result<RecordingRefs> calls_recording_refs(Connection& conn) {
  RecordingRefs out;
  CV_CHECK(for_each_row(conn, "SELECT id, recording_path FROM calls", {}, [&](const Row& r) -> Status {
    CV_TRY(id, r.text(0));
    CV_TRY(path, r.opt_text(1));
    out.emplace_back(std::move(id), std::move(path));
    return {};
  }));
  return out;
}

Result<RecordingRefs> db_calls_recording_refs(DbLock& lock) {
  return with_db(lock, [](Connection& c) { return calls_recording_refs(c); });
}

// One transaction keeps the pruned turns and the deleted calls together: both are stored or
// neither.
Result<DeletedCalls> db_calls_delete(DbLock& lock, const std::vector<std::string>& ids) {
  return with_transaction(lock, [&](Connection& c) { return calls_delete_by_ids(c, ids); });
}
Result<DeletedCalls> db_calls_delete_tests(DbLock& lock, const std::vector<std::string>& ids) {
  return with_transaction(lock, [&](Connection& c) { return calls_delete_tests_by_ids(c, ids); });
}
namespace {

// Calls per transaction of a large deletion: a live call's writes wait for
// one chunk at most, not for the whole history (they have the lock before
// the next chunk).
constexpr std::size_t kDeleteChunk = 500;

// The calls `where` selects, deleted a chunk at a time; the live ones are
// counted and kept. Calls that start meanwhile aren't part of it.
Result<DeletedCalls> delete_in_chunks(DbLock& lock, const CallWhere& where) {
  std::vector<std::string> ids;
  std::int64_t live = 0;
  // The live count and the ids are read under one hold of the lock, so they describe the same
  // moment.
  CV_CHECK(with_db(lock, [&](Connection& c) -> Status {
    CV_TRY(n, query_count(c, fmt::format("SELECT COUNT(*) FROM calls c {}", where_clause_and(where.sql, "c.status = 'live'")),
                          where.params));
    live = static_cast<std::int64_t>(n);
    return for_each_row(c, fmt::format("SELECT c.id FROM calls c {}", where_clause_and(where.sql, "c.status != 'live'")),
                        where.params, [&](const Row& r) -> Status {
                          CV_TRY(id, r.text(0));
                          ids.push_back(std::move(id));
                          return {};
                        });
  }));
  DeletedCalls out;
  out.live_skipped = live;
  // For 1,200 ids the chunks hold 500, 500 and 200; std::min stops the last one at the end of the
  // list.
  for (std::size_t at = 0; at < ids.size(); at += kDeleteChunk) {
    if (at > 0) lock.let_waiters_in(kWaitersTurn);
    const std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                         ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kDeleteChunk)));
    // Each chunk commits by itself, so an error in a later one leaves the earlier ones deleted.
    // The ids are matched again here, so a call that has gone since the first read isn't reported.
    CV_TRY(part, with_transaction(lock, [&](Connection& c) { return calls_delete_by_ids(c, chunk); }));
    out.ids.insert(out.ids.end(), std::make_move_iterator(part.ids.begin()), std::make_move_iterator(part.ids.end()));
    out.recording_paths.insert(out.recording_paths.end(), std::make_move_iterator(part.recording_paths.begin()),
                               std::make_move_iterator(part.recording_paths.end()));
  }
  return out;
}

}  // namespace

Result<DeletedCalls> db_calls_delete_select(DbLock& lock, const CallSelection& selection) {
  return delete_in_chunks(lock, call_selection_where(selection));
}
Result<DeletedCalls> db_calls_purge_select(DbLock& lock, std::int64_t cutoff, const PurgeScope& scope) {
  return delete_in_chunks(lock, purge_where(cutoff, scope));
}
// Returns for keep before taking the lock. The rest runs as a single transaction, not in chunks.
Result<DeletedCalls> db_calls_purge_tests(DbLock& lock, TestRetention mode, std::int64_t since, std::int64_t now) {
  if (mode == TestRetention::keep) return DeletedCalls{};
  return with_transaction(lock, [&](Connection& c) { return calls_purge_tests(c, mode, since, now); });
}

}  // namespace corvane::db
