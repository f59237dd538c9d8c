/*
 * Writes call outcomes, forwarding stamps, after-call rounds, the settings of converted documents
 * and the start of the test count, each within a single with_db call. Enums are bound as text,
 * flags as 0 or 1 and unsigned numbers as 64-bit integers. Counts of changed rows are discarded,
 * so an UPDATE that matches no row still succeeds. A round has to be started before it is
 * finished, since finishing only updates an existing row.
 */
#include "db/sequences.hpp"


#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "json/record.hpp"
#include "util/datetime.hpp"

namespace corvane::db {

namespace {

// An absent value stays absent, so an unknown token count is not stored as 0.
std::optional<std::int64_t> widen(const std::optional<std::uint32_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

}  // namespace

Status db_call_outcome_set(DbLock& lock, std::string_view call_id, std::optional<CallOutcome> outcome,
                           const std::optional<std::string>& reason) {
  std::optional<std::string> word;
  // Without an outcome `word` stays empty and the column is cleared. The reason is overwritten in
  // the same way, so a caller that wants to keep the old one must pass it again.
  if (outcome) word = std::string(json::enum_text(*outcome));
  return with_db(lock, [&](Connection& conn) -> Status {
    CV_TRY(changed, conn.execute("UPDATE calls SET outcome = ?2, outcome_reason = ?3 WHERE id = ?1", call_id,
                                 word, reason));
    (void)changed;
    return {};
  });
}

Status db_number_forwarded_set(DbLock& lock, std::string_view number_id, const std::string& forwarded_from) {
  return with_db(lock, [&](Connection& conn) -> Status {
    // The clock is read inside the callback, so time spent waiting for the lock does not make the
    // stamp older.
    CV_TRY(changed, conn.execute("UPDATE numbers SET last_forwarded_from = ?2, last_forwarded_at = ?3 WHERE id = ?1",
                                 number_id, forwarded_from, now_ms()));
    (void)changed;
    return {};
  });
}

Status db_after_call_round_start(DbLock& lock, std::string_view call_id, std::uint32_t run, std::uint32_t idx,
                                 std::int64_t started_at) {
  return with_db(lock, [&](Connection& conn) -> Status {
    // REPLACE drops a clashing row and inserts a new one, so the columns not named here return to
    // their defaults. A restarted round thus loses the text, error and finish time of its earlier
    // attempt.
    CV_TRY(changed, conn.execute("INSERT OR REPLACE INTO after_call_rounds (call_id, run, idx, started_at) "
                                 "VALUES (?1, ?2, ?3, ?4)",
                                 call_id, static_cast<std::int64_t>(run), static_cast<std::int64_t>(idx),
                                 started_at));
    (void)changed;
    return {};
  });
}

Status db_after_call_round_finish(DbLock& lock, std::string_view call_id, std::uint32_t run,
                                  const after_call::AfterCallRound& round) {
  // The run comes from the argument but the idx from the round itself; both must match what
  // db_after_call_round_start was given. started_at is left as it was.
  return with_db(lock, [&](Connection& conn) -> Status {
    CV_TRY(changed,
           conn.execute("UPDATE after_call_rounds SET finished_at = ?4, text = ?5, reasoning = ?6, "
                        "reasoning_hidden = ?7, input_tokens = ?8, output_tokens = ?9, error = ?10\n"
                        "         WHERE call_id = ?1 AND run = ?2 AND idx = ?3",
                        call_id, static_cast<std::int64_t>(run), static_cast<std::int64_t>(round.idx),
                        round.finished_at, round.text, round.reasoning, round.reasoning_hidden ? 1 : 0,
                        widen(round.input_tokens), widen(round.output_tokens), round.error));
    (void)changed;
    return {};
  });
}

Status db_document_convert_copy(DbLock& lock, std::string_view new_id, std::string_view source_id,
                                const std::string& description, const std::vector<std::string>& tags,
                                bool all_agents) {
  // Serialised before the lock is taken, which keeps that work out of the locked section.
  std::string tags_text = json::to_text(tags);
  return with_db(lock, [&](Connection& conn) -> Status {
    // These values come from the arguments; nothing is read from the source document's row.
    CV_TRY(updated, conn.execute("UPDATE documents SET description = ?2, tags = ?3, all_agents = ?4 WHERE id = ?1",
                                 new_id, description, tags_text, all_agents ? 1 : 0));
    (void)updated;
    // Here ?1 is the source and ?2 the new document. Each copied rule gets an id made of both
    // parts, so agent "a1" and document "d9" give "a1:d9". A row that clashes with an existing key
    // is skipped, and the rule already there stays.
    CV_TRY(copied,
           conn.execute("INSERT OR IGNORE INTO knowledge_access (id, agent_id, folder_id, doc_id, allow)\n"
                        "                 SELECT agent_id || ':' || ?2, agent_id, NULL, ?2, allow "
                        "FROM knowledge_access WHERE doc_id = ?1",
                        source_id, new_id));
    (void)copied;
    return {};
  });
}

Status db_tests_since_reset(DbLock& lock) {
  // Taken before the lock, so the count starts at the moment of the request even if the write has
  // to wait.
  const std::int64_t at = now_ms();
  return with_db(lock, [&](Connection& conn) { return settings_set_private(conn, keys::kTestsSince, at); });
}

Result<std::int64_t> db_tests_since_get_or_init(DbLock& lock, std::int64_t now) {
  // Reading and storing share one hold of the lock. Otherwise two callers could both find nothing
  // and return different starts.
  return with_db(lock, [&](Connection& conn) -> Result<std::int64_t> {
    CV_TRY(stored, settings_get_private<std::int64_t>(conn, keys::kTestsSince));
    // Tests for presence, not value, so a stored 0 is returned as it is.
    if (stored) return *stored;
    // If storing fails the caller gets the error and not `now`, so a start that was not kept is
    // never reported.
    CV_CHECK(settings_set_private(conn, keys::kTestsSince, now));
    return now;
  });
}

}  // namespace corvane::db
