/*
 * Builds the SQL that keeps counts of calls per agent, day and source and per caller key, answers
 * a filter's total from them and restores them when they are missing or empty. The schema creates
 * tables and triggers and then fills them from the calls already stored; after that each trigger
 * moves the counts by steps of one. Filling and triggers both take the day from day_of and must
 * agree on it, or a deletion would step another row than the one its call was counted in.
 * call_counts_total adds the stored whole days to edges that count_where reads from the calls.
 */
#include "db/call_counts.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <string_view>

#include "db/call_where.hpp"
#include "db/calls_delete.hpp"
#include "db/open.hpp"
#include "db/row_query.hpp"
#include "json/record.hpp"
#include "base/log.hpp"
#include "util/text.hpp"

namespace corvane::db {

namespace {

constexpr std::array<std::string_view, 2> kTables = {"call_day_counts", "caller_key_counts"};
constexpr std::array<std::string_view, 4> kTriggers = {"call_counts_insert", "call_counts_delete",
                                                       "call_counts_day_update", "call_counts_caller_update"};

// SQLite's integer division truncates towards zero, so without the CASE a start of -1 ms would
// fall on day 0 among the calls of the first day. Day -1 gathers all negative starts, and
// call_counts_total never reads that row because its whole days begin at 0.
std::string day_of(std::string_view row) {
  return fmt::format("CASE WHEN {0}.started_at < 0 THEN -1 ELSE {0}.started_at / {1} END", row, kDayMs);
}

// Every change is a signed step added to its row, and a row that reaches
// zero goes: the steps add up to the same counts in whatever order the
// triggers of one statement run (the caller-key trigger rewrites the key of
// a call before or after this one counts its insert).
std::string day_step(std::string_view row, int step) {
  // The agent is part of the counts' key and can't be NULL there, so a call without one is booked
  // under ''. call_counts_fill makes the same substitution.
  const std::string agent = fmt::format("COALESCE({}.agent_id, '')", row);
  const std::string day = day_of(row);
  // A step of -1 that comes first inserts a row holding -1; the +1 that follows brings it to 0 and
  // its DELETE removes it. That is why only rows at exactly 0 go, and a negative one has to stay
  // until its other step arrives.
  return fmt::format(
      "INSERT INTO call_day_counts (agent_id, day, source, calls) VALUES ({0}, {1}, {2}.source, {3}) "
      "ON CONFLICT (agent_id, day, source) DO UPDATE SET calls = calls + excluded.calls;\n"
      "DELETE FROM call_day_counts WHERE agent_id = {0} AND day = {1} AND source = {2}.source AND calls = 0;\n",
      agent, day, row, step);
}
// A call with a NULL key changes nothing here: the SELECT yields no row, and the DELETE's
// comparison with NULL matches none.
std::string caller_step(std::string_view row, int step) {
  return fmt::format(
      "INSERT INTO caller_key_counts (caller_key, calls) SELECT {0}.caller_key, {1} WHERE {0}.caller_key IS NOT "
      "NULL ON CONFLICT (caller_key) DO UPDATE SET calls = calls + excluded.calls;\n"
      "DELETE FROM caller_key_counts WHERE caller_key = {0}.caller_key AND calls = 0;\n",
      row, step);
}

// An update takes the OLD values out and puts the NEW ones in. IS NOT compares NULL like a value,
// so an agent going from 'a' to NULL fires the trigger and moves the call from 'a' to ''; with <>
// the condition would be NULL and the move would be missed.
std::string triggers() {
  return "CREATE TRIGGER call_counts_insert AFTER INSERT ON calls BEGIN\n" + day_step("NEW", 1) +
         caller_step("NEW", 1) +
         "END;\nCREATE TRIGGER call_counts_delete AFTER DELETE ON calls BEGIN\n" + day_step("OLD", -1) +
         caller_step("OLD", -1) +
         "END;\nCREATE TRIGGER call_counts_day_update AFTER UPDATE OF agent_id, started_at, source ON calls\n"
         "WHEN OLD.agent_id IS NOT NEW.agent_id OR OLD.started_at IS NOT NEW.started_at OR OLD.source IS NOT "
         "NEW.source BEGIN\n" +
         day_step("OLD", -1) + day_step("NEW", 1) +
         "END;\nCREATE TRIGGER call_counts_caller_update AFTER UPDATE OF caller_key ON calls\n"
         "WHEN OLD.caller_key IS NOT NEW.caller_key BEGIN\n" +
         caller_step("OLD", -1) + caller_step("NEW", 1) + "END;\n";
}

Result<std::uint64_t> count_where(Connection& conn, const CallFilter& f) {
  const CallWhere w = call_filter_where(f);
  return query_count(conn, fmt::format("SELECT COUNT(*) FROM calls c {}", w.sql), w.params);
}

}  // namespace

std::string call_counts_schema() {
  return R"(CREATE TABLE call_day_counts (
  agent_id TEXT NOT NULL,
  day INTEGER NOT NULL,
  source TEXT NOT NULL,
  calls INTEGER NOT NULL,
  PRIMARY KEY (agent_id, day, source)
) WITHOUT ROWID;
CREATE TABLE caller_key_counts (
  caller_key TEXT PRIMARY KEY,
  calls INTEGER NOT NULL
) WITHOUT ROWID;
)" + triggers() +
         call_counts_fill();
}

// GROUP BY 1, 2, 3 names the selected expressions, so calls are grouped by the substituted agent
// and the computed day, not by their exact start times.
std::string call_counts_fill() {
  return fmt::format(R"(DELETE FROM call_day_counts;
DELETE FROM caller_key_counts;
INSERT INTO call_day_counts (agent_id, day, source, calls)
  SELECT COALESCE(c.agent_id, ''), {}, c.source, COUNT(*) FROM calls c GROUP BY 1, 2, 3;
INSERT INTO caller_key_counts (caller_key, calls)
  SELECT caller_key, COUNT(*) FROM calls WHERE caller_key IS NOT NULL GROUP BY caller_key;
)",
                     day_of("c"));
}

// None means the counts can't answer this filter; a filter that selects no calls gives 0 instead.
Result<std::optional<std::uint64_t>> call_counts_total(Connection& conn, const CallFilter& f) {
  const std::optional<std::uint64_t> none;
  // A query of blanks alone and finished = false count as no condition, so they don't rule the
  // counts out.
  if ((f.query && !util::trim(*f.query).empty()) || f.status || f.outcome || f.mode || f.finished.value_or(false))
    return none;
  // Calls of no agent are counted under '', which no agent id can be.
  if (f.agent_id && f.agent_id->empty()) return none;
  // The whole days of [from, to): from the first that starts at or after
  // `from` (day 0 at the earliest) to the last that ends at or before `to`.
  if (f.from_ms && *f.from_ms > std::numeric_limits<std::int64_t>::max() - kDayMs) return none;
  // Rounds up to a day's start. With D for kDayMs, a `from` of D gives day 1 and D + 1 gives day
  // 2; the check above keeps this sum from overflowing.
  const std::int64_t first = f.from_ms && *f.from_ms > 0 ? (*f.from_ms + kDayMs - 1) / kDayMs : 0;
  std::optional<std::int64_t> end;  // one past the last whole day
  if (f.to_ms) {
    if (*f.to_ms <= 0) return none;
    end = *f.to_ms / kDayMs;
    // Without a whole day in between, the edges below would be wrong: D + 1 to 2D - 1 gives first
    // 2 and end 1, and the edge before day 2 would run past `to`.
    if (*end <= first) return none;
  }

  // SUM over no rows is NULL, which COALESCE turns into 0.
  std::string sql = "SELECT COALESCE(SUM(calls), 0) FROM call_day_counts WHERE day >= ?1";
  SqlParams params{first};
  if (end) {
    params.emplace_back(*end);
    sql += " AND day < ?2";
  }
  if (f.agent_id) {
    params.emplace_back(*f.agent_id);
    // The size after the push is the number of the parameter just added: ?2 for the agent without
    // an end day, ?3 with one.
    sql += fmt::format(" AND agent_id = ?{}", params.size());
  }
  if (f.source) {
    params.emplace_back(std::string(json::enum_text(*f.source)));
    sql += fmt::format(" AND source = ?{}", params.size());
  }
  if (f.tests == TestsFilter::exclude) sql += fmt::format(" AND {}", kRealCallCondition);
  if (f.tests == TestsFilter::only) sql += fmt::format(" AND {}", kTestCallCondition);
  CV_TRY(total, query_count(conn, sql, params));

  // The partial days at both ends, counted from the calls' indexes.
  CallFilter edge = f;
  edge.page.reset();
  edge.page_size.reset();
  // Without a `from`, this edge takes in every start before day 0. A `from` exactly on a day's
  // start leaves nothing to count here.
  if (!f.from_ms || *f.from_ms < first * kDayMs) {
    edge.to_ms = first * kDayMs;
    CV_TRY(before, count_where(conn, edge));
    total += before;
  }
  // A `to` of 3D + 7 gives end 3: days up to 2 come from the counts and [3D, 3D + 7) from the
  // calls. This edge overwrites from_ms, so it must follow the one before, which still needs the
  // original.
  if (end && *f.to_ms > *end * kDayMs) {
    edge.from_ms = *end * kDayMs;
    edge.to_ms = f.to_ms;
    CV_TRY(after, count_where(conn, edge));
    total += after;
  }
  return std::optional<std::uint64_t>(total);
}

Status call_counts_check(Connection& conn) {
  CV_TRY(version, conn.query_int("PRAGMA user_version"));
  if (version < kCallCountsVersion) return {};
  std::string names;
  for (auto t : kTables) names += fmt::format("{}'{}'", names.empty() ? "" : ", ", t);
  for (auto t : kTriggers) names += fmt::format(", '{}'", t);
  CV_TRY(found, conn.query_int(fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name IN ({})", names)));
  // One missing piece rebuilds all of them: counts go stale while a trigger is absent, and the
  // schema's plain CREATE statements fail on a name that still exists. The triggers belong to
  // `calls`, so dropping the count tables wouldn't remove them.
  if (found != static_cast<std::int64_t>(kTables.size() + kTriggers.size())) {
    log::warn("db", "db: numărătorile apelurilor lipsesc; se refac");
    std::string drop;
    for (auto t : kTriggers) drop += fmt::format("DROP TRIGGER IF EXISTS {};\n", t);
    for (auto t : kTables) drop += fmt::format("DROP TABLE IF EXISTS {};\n", t);
    return db_batch_in_write_transaction(conn, drop + call_counts_schema());
  }
  // An empty table is correct when no call belongs in it, so each is tested against the calls that
  // should have filled it; calls that all lack a caller key don't cause a refill.
  CV_TRY(emptied, conn.query_int("SELECT (NOT EXISTS (SELECT 1 FROM call_day_counts) AND EXISTS (SELECT 1 FROM "
                                 "calls)) OR (NOT EXISTS (SELECT 1 FROM caller_key_counts) AND EXISTS (SELECT 1 FROM "
                                 "calls WHERE caller_key IS NOT NULL))"));
  if (emptied == 0) return {};
  log::warn("db", "db: numărătorile apelurilor sunt goale; se refac");
  return db_batch_in_write_transaction(conn, call_counts_fill());
}

}  // namespace corvane::db
