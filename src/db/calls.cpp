/*
 * Writes and reads the rows of the calls table over a call's life. A call is inserted as live, may
 * receive its clock, is closed by calls_finish, and has its summary and webhook result stored by
 * separate updates; recovery closes live rows that no running process owns. One list of column
 * names feeds both the SELECT and the INSERT, and call_from_row reads the result by position, so
 * the three must change together. The calls_ functions work on an open connection, and the db_
 * functions wrap them in with_db to hold the lock around each piece of work.
 */
#include "db/calls.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/row_query.hpp"
#include "json/record.hpp"
#include "base/log.hpp"
#include "util/ids.hpp"
#include "util/owner_lock.hpp"
#include "util/mask.hpp"

namespace corvane::db {

namespace texts {
CORVANE_TEXT(kCallSubject, "db.call_subject", "Apelul", "The call", "La chiamata", "La llamada");
CORVANE_TEXT(kCallIdTaken, "db.call_id_taken", "Id-ul apelului există deja.", "The call ID already exists.",
             "L'ID della chiamata esiste già.", "El ID de la llamada ya existe.");
CORVANE_TEXT(kCallIdExhausted, "db.call_id_exhausted", "Nu am putut genera un id unic pentru apel.",
             "Couldn't generate a unique ID for the call.", "Impossibile generare un ID univoco per la chiamata.",
             "No se ha podido generar un ID único para la llamada.");
// Recovery stores this as text in the error column, so a later change of the wording leaves rows
// already closed as they are.
CORVANE_TEXT(kCallAppStopped, "db.call_app_stopped", "Aplicația s-a închis în timpul apelului.",
             "The app was closed during the call.", "L'app è stata chiusa durante la chiamata.",
             "La aplicación se cerró durante la llamada.");
}  // namespace texts

namespace {

// The order is a contract: call_from_row reads by these positions, from id at 0 to outcome_reason
// at 25, and the VALUES in insert_sql follow the same sequence. A new name in the middle shifts
// every later index in both places.
constexpr const char* kColumnNames[] = {
    "id",          "agent_id",      "agent_name",  "source",  "direction",     "from_number",    "to_number",
    "status",      "mode",          "engine",      "started_at", "ended_at",   "duration_ms",    "cost_usd",
    "recording_path", "summary",    "extracted",   "error",   "latency",       "webhook_status", "trunk",
    "end_reason",  "forwarded_from", "clock",      "outcome", "outcome_reason"};

// The column number counts from zero, so for rows read through call_columns it is the index into
// kColumnNames.
AppError conversion_error(int i, std::string_view cause) {
  return app_error_db(fmt::format("conversion failure in column {}: {}", i, cause));
}

// Text that names no value of E is an error, which makes the whole row unreadable instead of
// substituting a default.
template <typename E>
Result<E> enum_col(const Row& row, int i) {
  CV_TRY(text, row.text(i));
  auto v = json::enum_parse<E>(text);
  if (!v) return conversion_error(i, v.error().message);
  return *v;
}

// Only null reads as unset; unknown text is still an error.
template <typename E>
Result<std::optional<E>> opt_enum_col(const Row& row, int i) {
  CV_TRY(text, row.opt_text(i));
  if (!text) return std::optional<E>{};
  auto v = json::enum_parse<E>(*text);
  if (!v) return conversion_error(i, v.error().message);
  return std::optional<E>(*v);
}

// As with the optional enums, null is unset while JSON that does not fit T fails the row.
template <typename T>
Result<std::optional<T>> opt_json_col(const Row& row, int i) {
  CV_TRY(text, row.opt_text(i));
  if (!text) return std::optional<T>{};
  auto v = json::read_text<T>(*text);
  if (!v) return conversion_error(i, v.error().message);
  return std::optional<T>(std::move(*v));
}

template <typename T>
Result<T> json_text_of(const T& v) {
  return json::to_text(v);
}

}  // namespace

// Must be placed where r is a row of after_call_runs. A failed or unknown step is forgiven when a
// later step of the same run succeeded with the same tool and server: a failure at idx 2 is
// cleared by a success at idx 4, but not by one at idx 1. IS compares server_id because = would
// never match two nulls. The outer parentheses keep the OR together when the text is joined with
// AND.
const std::string& after_call_run_failed_test() {
  static const std::string test =
      "(r.status IN ('error', 'interrupted') OR EXISTS (SELECT 1 FROM after_call_steps s"
      " WHERE s.call_id = r.call_id AND s.run = r.run AND s.status IN ('failed', 'unknown')"
      " AND NOT EXISTS (SELECT 1 FROM after_call_steps s2 WHERE s2.call_id = s.call_id AND s2.run = s.run"
      " AND s2.idx > s.idx AND s2.tool = s.tool AND s2.server_id IS s.server_id AND s2.status = 'succeeded')))";
  return test;
}

// Must be placed where c is a row of calls. Only the highest run number counts: if run 1 failed
// and run 2 went through, the call is not marked. For a call without runs MAX is null, nothing
// matches and the result is false.
const std::string& call_after_call_failed_expr() {
  static const std::string expr =
      "EXISTS (SELECT 1 FROM after_call_runs r WHERE r.call_id = c.id"
      " AND r.run = (SELECT MAX(x.run) FROM after_call_runs x WHERE x.call_id = c.id)"
      " AND " + after_call_run_failed_test() + ")";
  return expr;
}

// Built once and shared. The statement using it has to alias calls as c, and it must not put other
// columns before these, since call_from_row counts from zero. The failure flag follows the 26
// names as column 26.
const std::string& call_columns() {
  static const std::string cols = [] {
    std::string s;
    for (const char* name : kColumnNames) {
      if (!s.empty()) s += ", ";
      s += "c.";
      s += name;
    }
    s += ", ";
    s += call_after_call_failed_expr();
    return s;
  }();
  return cols;
}

AppError call_not_found() { return app_error_not_found(i18n::tr(texts::kCallSubject)); }

// Expects exactly the columns of call_columns in their order. The first column that cannot be
// converted fails the whole record, apart from the outcome.
Result<CallRecord> call_from_row(const Row& row) {
  CallRecord c;
  CV_TRY(id, row.text(0));
  c.id = std::move(id);
  CV_TRY(agent_id, row.opt_text(1));
  c.agent_id = std::move(agent_id);
  CV_TRY(agent_name, row.text(2));
  c.agent_name = std::move(agent_name);
  CV_TRY(source, enum_col<CallSource>(row, 3));
  c.source = source;
  CV_TRY(direction, enum_col<CallDirection>(row, 4));
  c.direction = direction;
  CV_TRY(from, row.opt_text(5));
  c.from_number = std::move(from);
  CV_TRY(to, row.opt_text(6));
  c.to_number = std::move(to);
  CV_TRY(status, enum_col<CallStatus>(row, 7));
  c.status = status;
  CV_TRY(mode, opt_enum_col<EngineMode>(row, 8));
  c.mode = mode;
  CV_TRY(engine, opt_json_col<EngineSnapshot>(row, 9));
  c.engine = std::move(engine);
  CV_TRY(started, row.integer(10));
  c.started_at = started;
  CV_TRY(ended, row.opt_integer(11));
  c.ended_at = ended;
  CV_TRY(duration, row.opt_integer(12));
  c.duration_ms = duration;
  CV_TRY(cost, row.opt_real(13));
  c.cost_usd = cost;
  CV_TRY(recording, row.opt_text(14));
  c.recording_path = std::move(recording);
  CV_TRY(summary, row.opt_text(15));
  c.summary = std::move(summary);
  // Unlike the other JSON columns this one is required: insert_sql stores '[]' for a new call, so
  // there is a list to parse from the start.
  CV_TRY(extracted_text, row.text(16));
  auto extracted = json::read_text<std::vector<ExtractedField>>(extracted_text);
  if (!extracted) return conversion_error(16, extracted.error().message);
  c.extracted = std::move(*extracted);
  CV_TRY(error, row.opt_text(17));
  c.error = std::move(error);
  CV_TRY(latency, opt_json_col<CallLatency>(row, 18));
  c.latency = std::move(latency);
  CV_TRY(webhook, opt_json_col<WebhookDelivery>(row, 19));
  c.webhook_status = std::move(webhook);
  CV_TRY(trunk, row.opt_text(20));
  c.trunk = std::move(trunk);
  CV_TRY(end_reason, opt_json_col<CallEndReason>(row, 21));
  c.end_reason = std::move(end_reason);
  CV_TRY(forwarded, row.opt_text(22));
  c.forwarded_from = std::move(forwarded);
  CV_TRY(clock, opt_json_col<CallClock>(row, 23));
  c.clock = std::move(clock);
  // A verdict outside the four names reads as none: the column has no CHECK.
  CV_TRY(outcome, row.opt_text(24));
  if (outcome) {
    auto o = json::enum_parse<CallOutcome>(*outcome);
    if (o) c.outcome = *o;
  }
  CV_TRY(reason, row.opt_text(25));
  c.outcome_reason = std::move(reason);
  // Computed by the query and not stored, so it reflects the latest after-call run at the time of
  // reading.
  CV_TRY(failed, row.flag(26));
  c.after_call_failed = failed;
  return c;
}

// The general not-found error is exchanged for one that names the call as its subject; other
// errors pass through unchanged.
Result<CallRecord> calls_get_by_id(Connection& conn, std::string_view id) {
  const std::string sql = "SELECT " + call_columns() + " FROM calls c WHERE c.id = ?1";
  CV_TRY(st, conn.prepare(sql));
  auto r = sql_query_row(st, id, call_from_row);
  if (!r && r.error().is(codes::not_found)) return call_not_found();
  return r;
}

// Looks at the three stages together: local speech stages with a cloud llm give hybrid, as does
// any other mix. The result is unset only when there is no engine, which calls_insert_with relies
// on.
std::optional<EngineMode> call_mode_of(const std::optional<EngineSnapshot>& engine) {
  if (!engine) return std::nullopt;
  const StageKind kinds[] = {engine->stt.kind, engine->llm.kind, engine->tts.kind};
  if (std::all_of(std::begin(kinds), std::end(kinds), [](StageKind k) { return k == StageKind::local; }))
    return EngineMode::local;
  if (std::all_of(std::begin(kinds), std::end(kinds), [](StageKind k) { return k == StageKind::cloud; }))
    return EngineMode::cloud;
  return EngineMode::hybrid;
}

namespace {

// Parameters and columns stop running in step at status, which is the literal 'live': ?8 fills the
// ninth column, mode. After ?10 for started_at, ?11 is trunk and ?12 forwarded_from. The rest
// starts as null, except for the empty list in extracted.
std::string insert_sql() {
  std::string names;
  for (const char* n : kColumnNames) {
    if (!names.empty()) names += ", ";
    names += n;
  }
  return "INSERT INTO calls (" + names +
         ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'live', ?8, ?9, ?10, NULL, NULL, NULL, NULL, NULL, '[]', NULL, "
         "NULL, NULL, ?11, NULL, ?12, NULL, NULL, NULL)";
}

// Keeps a missing string apart from an empty one by binding null for it.
SqlValue opt_value(const std::optional<std::string>& v) {
  if (!v) return SqlNull{};
  return *v;
}

}  // namespace

// Inserts a call under its own id, or under one from new_id when it brings none, trying a new id
// if the last was taken.
Result<CallRecord> calls_insert_with(Connection& conn, const NewCall& call,
                                     const std::function<std::string()>& new_id) {
  SqlValue engine_text = SqlNull{};
  SqlValue mode_text = SqlNull{};
  if (call.engine) {
    engine_text = json::to_text(*call.engine);
    // The mode is stored beside the engine snapshot it is derived from. Dereferencing is allowed
    // because call_mode_of returns a value whenever an engine is set.
    mode_text = std::string(json::enum_text(*call_mode_of(call.engine)));
  }
  static const std::string sql = insert_sql();
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A second round with a given id means the first found it taken, and trying the same id again
    // cannot help. Generated ids get up to five tries.
    if (call.id && attempt == 1) return app_error_new(codes::conflict, i18n::tr(texts::kCallIdTaken));
    std::string id = call.id ? *call.id : new_id();
    // The order follows the parameter numbers in insert_sql, which leave out the columns that have
    // fixed values there.
    SqlParams p{id,
                opt_value(call.agent_id),
                call.agent_name,
                std::string(json::enum_text(call.source)),
                std::string(json::enum_text(call.direction)),
                opt_value(call.from_number),
                opt_value(call.to_number),
                mode_text,
                engine_text,
                call.started_at,
                opt_value(call.trunk),
                opt_value(call.forwarded_from)};
    auto done = execute_params(conn, sql, p);
    if (!done) {
      // A taken id is the id's unique constraint (the primary key before the
      // calls had integer keys): try the next id. Other constraints (an
      // unknown agent) are errors of their own, not a taken id.
      const int code = sqlite3_extended_errcode(conn.raw());
      if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE) continue;
      return std::move(done).error();
    }
    // Reading the row back returns the call as stored, including the columns that the INSERT
    // filled with fixed values.
    return calls_get_by_id(conn, id);
  }
  if (call.id) return app_error_new(codes::conflict, i18n::tr(texts::kCallIdTaken));
  // Reached when all five generated ids were taken.
  return app_error_new(codes::internal, i18n::tr(texts::kCallIdExhausted));
}

Result<CallRecord> calls_insert(Connection& conn, const NewCall& call) {
  return calls_insert_with(conn, call, [] { return base62_encode(); });
}

// The count of changed rows is not looked at, so an id without a row is no error here;
// calls_finish does report it.
Status calls_set_clock(Connection& conn, std::string_view id, const CallClock& clock) {
  CV_CHECK(execute_params(conn, "UPDATE calls SET clock = ?2 WHERE id = ?1", {std::string(id), json::to_text(clock)}));
  return {};
}

// Cost, error and latency are overwritten even when unset, while an unset recording path or end
// reason keeps the stored one. The duration cannot go below zero: a start at 5000 with an end at
// 9200 gives 4200, and an end at 4200 gives 0.
Result<CallRecord> calls_finish(Connection& conn, std::string_view id, const CallFinish& f) {
  SqlParams p{std::string(id),
              std::string(json::enum_text(f.status)),
              f.ended_at,
              f.cost_usd ? SqlValue(*f.cost_usd) : SqlValue(SqlNull{}),
              opt_value(f.error),
              f.latency ? SqlValue(json::to_text(*f.latency)) : SqlValue(SqlNull{}),
              opt_value(f.recording_path),
              f.end_reason ? SqlValue(json::to_text(*f.end_reason)) : SqlValue(SqlNull{})};
  CV_TRY(changed, execute_params(conn,
                                 "UPDATE calls SET status = ?2, ended_at = ?3, duration_ms = MAX(0, ?3 - started_at), "
                                 "cost_usd = ?4, error = ?5, latency = ?6, recording_path = COALESCE(?7, "
                                 "recording_path), end_reason = COALESCE(?8, end_reason) WHERE id = ?1",
                                 p));
  // SQLite counts the rows an UPDATE matched, even if their values stay the same, so zero means
  // that the id does not exist.
  if (changed == 0) return call_not_found();
  return calls_get_by_id(conn, id);
}

// Both columns are replaced together: an unset summary clears an earlier one, and the new field
// list takes the place of the old instead of being merged into it.
Status calls_set_summary(Connection& conn, std::string_view id, const std::optional<std::string>& summary,
                         const std::vector<ExtractedField>& extracted) {
  CV_CHECK(execute_params(conn, "UPDATE calls SET summary = ?2, extracted = ?3 WHERE id = ?1",
                          {std::string(id), opt_value(summary), json::to_text(extracted)}));
  return {};
}

Status calls_set_webhook_status(Connection& conn, std::string_view id, const WebhookDelivery& delivery) {
  CV_CHECK(execute_params(conn, "UPDATE calls SET webhook_status = ?2 WHERE id = ?1",
                          {std::string(id), json::to_text(delivery)}));
  return {};
}

// A live row alone does not prove that its call was abandoned, since another process may be
// running it. The owner lock decides: a call whose lock can be taken is closed, one whose lock is
// held is only counted in owned.
Result<LiveCallsRecovery> calls_recover_live(Connection& conn, const std::filesystem::path& data_root) {
  std::vector<std::string> live;
  CV_CHECK(for_each_row(conn, "SELECT id FROM calls WHERE status = 'live'", {}, [&](const Row& r) -> Status {
    CV_TRY(id, r.text(0));
    live.push_back(std::move(id));
    return {};
  }));
  // The owner locks of the calls closed are held until their rows are.
  auto taken = owner_locks_take_free(data_root, std::move(live), owner_lock_call);
  if (!taken) return app_error_from_io(taken.fault().text);
  // Kept in a local until the return, so the locks outlast the update below.
  OwnerLocksFree orphaned = std::move(taken).value();
  LiveCallsRecovery out;
  out.owned = orphaned.owned;
  // With nothing to close, owned is still reported and closed keeps its initial value.
  if (orphaned.keys.empty()) return out;
  // The true end is unknown, so an unset ended_at becomes the start and an unset duration 0;
  // values already stored are kept. The status is tested again so that a row no longer live is
  // left alone. The end reason must remain JSON that reads as CallEndReason, or call_from_row
  // would fail on these rows.
  CV_TRY(closed, execute_params(conn,
                                "UPDATE calls SET status = 'error', ended_at = COALESCE(ended_at, started_at), "
                                "duration_ms = COALESCE(duration_ms, 0), error = COALESCE(error, ?1), "
                                "end_reason = COALESCE(end_reason, '{\"kind\":\"app_stopped\",\"detail\":null}') "
                                "WHERE status = 'live' AND id IN (SELECT value FROM json_each(?2))",
                                {i18n::tr(texts::kCallAppStopped), json_string_list(orphaned.keys)}));
  out.closed = closed;
  return out;
}

// Returns pairs of a written form of the call's numbers and its masked form, for the from, to and
// forwarding numbers.
Result<std::vector<std::pair<std::string, std::string>>> calls_numbers_by_id(Connection& conn, std::string_view id,
                                                                              const PhoneVariants& variants) {
  using Numbers = std::vector<std::optional<std::string>>;
  CV_TRY(st, conn.prepare("SELECT from_number, to_number, forwarded_from FROM calls WHERE id = ?1"));
  auto nums = sql_query_row(st, id, [](const Row& r) -> Result<Numbers> {
    Numbers out;
    for (int i = 0; i < 3; ++i) {
      CV_TRY(v, r.opt_text(i));
      out.push_back(std::move(v));
    }
    return out;
  });
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!nums) {
    // An unknown call has no numbers to mask, so it gives an empty list and not an error.
    if (nums.error().is(codes::not_found)) return pairs;
    return std::move(nums).error();
  }
  for (const auto& n : *nums) {
    if (!n) continue;
    for (std::string& form : variants(*n)) {
      std::string masked = phone_mask(form);
      // Forms that the mask leaves as they are would replace text with itself and are dropped.
      if (masked != form) pairs.emplace_back(std::move(form), std::move(masked));
    }
  }
  // Longest first, so that replacing in this order handles "+40123" before the "0123" inside it;
  // the other way round the longer form would no longer be found. Forms of equal length keep their
  // order.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return pairs;
}

// --- accesses ----------------------------------------------------------------

Result<CallRecord> db_call_insert(DbLock& lock, const NewCall& call) {
  // The insert, its retries and the read back share one hold of the lock.
  return with_db(lock, [&](Connection& c) { return calls_insert(c, call); });
}
Result<CallRecord> db_call_finish(DbLock& lock, std::string_view id, const CallFinish& finish) {
  return with_db(lock, [&](Connection& c) { return calls_finish(c, id, finish); });
}
Status db_call_summary_set(DbLock& lock, std::string_view id, const std::optional<std::string>& summary,
                           const std::vector<ExtractedField>& extracted) {
  return with_db(lock, [&](Connection& c) { return calls_set_summary(c, id, summary, extracted); });
}
Status db_call_webhook_status_set(DbLock& lock, std::string_view id, const WebhookDelivery& delivery) {
  return with_db(lock, [&](Connection& c) { return calls_set_webhook_status(c, id, delivery); });
}
Status db_call_clock_set(DbLock& lock, std::string_view id, const CallClock& clock) {
  return with_db(lock, [&](Connection& c) { return calls_set_clock(c, id, clock); });
}
Result<LiveCallsRecovery> db_calls_recover_live(DbLock& lock, const std::filesystem::path& data_root) {
  CV_TRY(n, with_db(lock, [&](Connection& c) { return calls_recover_live(c, data_root); }));
  // Logged after with_db has returned, and only when there is something to tell.
  if (n.closed > 0) log::warn("db", "{} apeluri rămase „live” au fost închise ca eroare", n.closed);
  if (n.owned > 0) log::info("db", "{} apeluri „live” ale altui proces pornit au rămas neatinse", n.owned);
  return n;
}
Result<CallRecord> db_call_get(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& c) { return calls_get_by_id(c, id); });
}
Result<std::optional<std::string>> db_call_caller_number(DbLock& lock, std::string_view id) {
  return with_db(lock, [&](Connection& c) -> Result<std::optional<std::string>> {
    // An unknown id is an error, while a known call without a number gives an unset value.
    CV_TRY(call, calls_get_by_id(c, id));
    return call.from_number;
  });
}
Result<std::vector<std::string>> db_calls_live_of(DbLock& lock, const std::vector<std::string>& ids) {
  // All ids are checked in one hold of the lock, and the result keeps their order.
  return with_db(lock, [&](Connection& c) -> Result<std::vector<std::string>> {
    std::vector<std::string> live;
    for (const auto& id : ids) {
      // One unknown id fails the whole request instead of being skipped.
      CV_TRY(call, calls_get_by_id(c, id));
      if (call.status == CallStatus::live) live.push_back(id);
    }
    return live;
  });
}

}  // namespace corvane::db
