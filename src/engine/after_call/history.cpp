/*
 * Reads the stored after-call runs for display: filtered pages of an agent's history, one history
 * item, the full detail of a run and a short summary per agent. The SQL fragments are joined as
 * text, so they share the aliases r for the run and c for its call. A history row is read by
 * position first and then completed with its outcome line, which takes further queries on the same
 * connection. The db_ functions at the end do each whole read in one hold of the lock.
 */
#include "engine/after_call/history.hpp"

#include <fmt/format.h>

#include "db/after_call_tool_lists.hpp"
#include "db/calls.hpp"
#include "db/json_columns.hpp"
#include "db/row_query.hpp"
#include "engine/after_call/outcome.hpp"
#include "engine/after_call/store.hpp"
#include "json/record.hpp"
#include "models/after_call/run_rules.hpp"
#include "models/results/text_helpers.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kAfterCallRunGone, "engine/after_call.run_gone", "Rularea nu mai există (apelul a fost șters?).",
             "The run no longer exists (was the call deleted?).",
             "L'esecuzione non esiste più (la chiamata è stata eliminata?).",
             "La ejecución ya no existe (¿se eliminó la llamada?).");

namespace {

template <typename E>
Result<E> enum_from_column(const std::string& text) {
  auto value = json::enum_parse<E>(text);
  if (!value) return app_error_db(value.error().message);
  return std::move(value).value();
}

constexpr std::string_view kHistoryFrom = "FROM after_call_runs r JOIN calls c ON c.id = r.call_id";

const std::string& item_get_sql() {
  static const std::string s =
      fmt::format("SELECT {} {} WHERE r.call_id = ?1 AND r.run = ?2", after_call_history_columns(), kHistoryFrom);
  return s;
}

// The {0} is replaced by the number of one bound parameter: with number 2, all seven tests read
// ?2. instr looks for plain text, so % and _ are not wildcards. Answer, error, model, call id and
// tool are lowered but the parameter is not, so an upper-case letter in it would not match them.
// Tools of refused steps are searched too.
const std::string& search_test() {
  static const std::string s =
      "(instr(lower(COALESCE(r.answer, '')), ?{0}) > 0 OR instr(lower(COALESCE(r.error, '')), ?{0}) > 0 OR "
      "instr(lower(COALESCE(r.model, '')), ?{0}) > 0 OR instr(COALESCE(c.from_number, ''), ?{0}) > 0 OR "
      "instr(COALESCE(c.to_number, ''), ?{0}) > 0 OR instr(lower(r.call_id), ?{0}) > 0 OR "
      "EXISTS (SELECT 1 FROM after_call_steps s WHERE s.call_id = r.call_id AND s.run = r.run AND "
      "instr(lower(s.tool), ?{0}) > 0))";
  return s;
}

// The three sort keys are those of the history page, so the latest run here is the first row of an
// unfiltered page even when creation times are equal.
const std::string& summary_latest_sql() {
  static const std::string s = fmt::format(
      "SELECT r.created_at, r.status, {} FROM after_call_runs r WHERE r.agent_id = ?1 "
      "ORDER BY r.created_at DESC, r.call_id DESC, r.run DESC LIMIT 1",
      db::after_call_run_failed_test());
  return s;
}

}  // namespace

// Needs the alias r in the surrounding query. One step with a status other than 'refused' is
// enough, whatever came of it.
const std::string& after_call_acted_test() {
  static const std::string s =
      "EXISTS (SELECT 1 FROM after_call_steps s WHERE s.call_id = r.call_id AND s.run = r.run AND "
      "s.status <> 'refused')";
  return s;
}

// A done run whose steps were all refused counts as no action, as does one without steps; a run
// still running never does.
const std::string& after_call_no_action_test() {
  static const std::string s =
      fmt::format("(r.status = 'skipped' OR (r.status = 'done' AND NOT {}))", after_call_acted_test());
  return s;
}

// The order is a contract with after_call_history_row_read, which reads by number from 0 (the call
// id) to 21 (the tools). A column put in the middle shifts the later ones, so both functions must
// change together. The step count at 19 uses the same condition as after_call_acted_test.
const std::string& after_call_history_columns() {
  static const std::string s = fmt::format(
      "r.call_id, r.run, r.status, r.skip_reason, r.dry, r.created_at, r.duration_ms, r.provider, r.model, "
      "r.cost_usd, r.answer, r.error, c.from_number, c.to_number, c.direction, c.source, c.started_at, "
      "c.duration_ms, {}, (SELECT COUNT(*) FROM after_call_steps s WHERE s.call_id = r.call_id AND s.run = r.run "
      "AND s.status <> 'refused'), r.warnings, {}",
      db::after_call_run_failed_test(), db::after_call_run_tools_column("r"));
  return s;
}

Result<AfterCallHistoryRow> after_call_history_row_read(const db::Row& row) {
  AfterCallHistoryRow out;
  after_call::AfterCallHistoryItem& it = out.item;
  // Read ahead of its turn because it decides which number is shown as the caller: for an outbound
  // call the called number in column 13, otherwise the calling number in column 12.
  CV_TRY(direction, db::enum_column<CallDirection>(row, 14));
  CV_TRY(caller, row.opt_text(direction == CallDirection::outbound ? 13 : 12));
  it.caller = std::move(caller);
  CV_TRY(call_id, row.text(0));
  it.call_id = std::move(call_id);
  CV_TRY(run, row.position(1));
  it.run = run;
  CV_TRY(status, db::enum_column<RunStatus>(row, 2));
  it.status = status;
  CV_TRY(skip, row.opt_text(3));
  // A null reason leaves the field unset; a text that is no known reason fails the row, and with
  // it the whole page.
  if (skip) {
    CV_TRY(reason, skip_reason_from_column(std::move(*skip)));
    it.skip_reason = reason;
  }
  CV_TRY(dry, row.flag(4));
  it.dry = dry;
  CV_TRY(created_at, row.integer(5));
  it.created_at = created_at;
  CV_TRY(duration_ms, row.opt_integer(6));
  it.duration_ms = duration_ms;
  CV_TRY(provider, row.opt_text(7));
  it.provider = std::move(provider);
  CV_TRY(model, row.opt_text(8));
  it.model = std::move(model);
  CV_TRY(cost, row.opt_real(9));
  it.cost_usd = cost;
  CV_TRY(answer, row.opt_text(10));
  out.answer = std::move(answer);
  CV_TRY(error, row.opt_text(11));
  out.error = std::move(error);
  CV_TRY(source, db::enum_column<CallSource>(row, 15));
  it.call_source = source;
  CV_TRY(call_started_at, row.integer(16));
  it.call_started_at = call_started_at;
  CV_TRY(call_duration_ms, row.opt_integer(17));
  it.call_duration_ms = call_duration_ms;
  CV_TRY(failed, row.flag(18));
  it.failed = failed;
  CV_TRY(tools_called, row.position(19));
  it.tools_called = tools_called;
  CV_TRY(warnings, row.opt_text(20));
  it.warnings = after_call::after_call_warnings_from_column(warnings);
  CV_TRY(tools, row.opt_text(21));
  out.tool_names = after_call::after_call_tool_names_from_column(tools);
  return out;
}

// Unreadable JSON gives no agent and drops the parse error, unlike the two column readers below,
// which return theirs.
std::optional<AgentInput> agent_input_from_json_text(std::string text) {
  auto agent = json::read_text<AgentInput>(text);
  if (!agent) return std::nullopt;
  return std::move(agent).value();
}

Result<SkipReason> skip_reason_from_column(std::string text) { return enum_from_column<SkipReason>(text); }

Result<RunLimit> run_limit_from_column(std::string text) { return enum_from_column<RunLimit>(text); }

// Gives the text forms of a number, longest first: "+40 700 000 000" gives itself, "40700000000"
// and, since its 11 digits start with 40, "0700000000". Five digits or fewer give none, so "112"
// has no forms.
std::vector<std::string> phone_number_text_forms(std::string_view text) {
  const std::string trimmed(util::trim(text));
  std::string digits = digits_only(trimmed);
  if (digits.size() <= 5) return {};
  std::vector<std::string> forms{trimmed, digits};
  if (digits.size() == 11 && digits.starts_with("40")) forms.push_back("0" + digits.substr(2));
  std::stable_sort(forms.begin(), forms.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // Input that is digits alone makes the first two forms equal; they have one length and the
  // stable sort keeps them adjacent, so comparing with the last one kept is enough.
  std::vector<std::string> out;
  for (auto& f : forms)
    if (out.empty() || out.back() != f) out.push_back(std::move(f));
  return out;
}

Result<after_call::AfterCallHistoryItem> after_call_history_item_complete(db::Connection& conn,
                                                                          AfterCallHistoryRow row) {
  // Only the item is moved out; the answer, error and tool names stay in the row for the outcome
  // line.
  after_call::AfterCallHistoryItem item = std::move(row.item);
  CV_TRY(steps, after_call_steps_of_run(conn, item.call_id, item.run));
  std::uint64_t rounds = 0;
  // Rounds are counted just for a running run; for any other status the outcome line gets 0 and
  // the query is saved.
  if (item.status == RunStatus::running) {
    CV_TRY(n, db::query_count(conn, "SELECT COUNT(*) FROM after_call_rounds WHERE call_id = ?1 AND run = ?2",
                              {item.call_id, static_cast<std::int64_t>(item.run)}));
    rounds = n;
  }
  item.outcome = after_call_outcome_line(item.status, item.dry, row.answer, row.error, steps, rounds, row.tool_names);
  return item;
}

// Placeholders are numbered by the size of `params` after each push, so text and values must grow
// together. With a search and a cursor the agent is ?1, the search ?2, the cursor ?3 to ?5 and the
// limit ?6; without either the limit is ?2.
Result<after_call::AfterCallHistoryPage> after_call_history_page(db::Connection& conn,
                                                                  const after_call::AfterCallHistoryQuery& query) {
  std::string where = "r.agent_id = ?1";
  db::SqlParams params{query.agent_id};
  switch (query.filter) {
    case HistoryFilter::all:
      break;
    case HistoryFilter::acted:
      where += " AND " + after_call_acted_test();
      break;
    case HistoryFilter::no_action:
      where += " AND " + after_call_no_action_test();
      break;
    case HistoryFilter::failed:
      where += " AND " + db::after_call_run_failed_test();
      break;
  }
  const auto search = after_call::after_call_search_text(query.search);
  const bool searched = search.has_value();
  if (search) {
    params.emplace_back(*search);
    where += " AND " + fmt::format(fmt::runtime(search_test()), params.size());
  }
  std::string clause = fmt::format("{} WHERE {}", kHistoryFrom, where);
  // Every run has its call (deleting a call deletes its runs), so without a
  // search, which reads the call's numbers, the total needs no join.
  const std::string count_from = searched ? clause : fmt::format("FROM after_call_runs r WHERE {}", where);
  // Counted before the cursor's values are added, so the total covers every match of the filter
  // and search, not just those after the cursor.
  CV_TRY(total, db::query_count(conn, fmt::format("SELECT COUNT(*) {}", count_from), params));
  if (query.after) {
    params.emplace_back(query.after->created_at);
    params.emplace_back(query.after->call_id);
    params.emplace_back(static_cast<std::int64_t>(query.after->run));
    const std::size_t n = params.size();
    // The row comparison goes key by key, matching the descending order below: after (100, "b", 2)
    // come (100, "b", 1) and (99, "z", 5), but not the cursor's own row. Newer runs added at the
    // top do not shift later pages.
    clause += fmt::format(" AND (r.created_at, r.call_id, r.run) < (?{}, ?{}, ?{})", n - 2, n - 1, n);
  }
  const std::uint32_t size = after_call::after_call_limit_clamp(query.limit);
  params.emplace_back(static_cast<std::int64_t>(size) + 1);
  const std::string sql =
      fmt::format("SELECT {} {} ORDER BY r.created_at DESC, r.call_id DESC, r.run DESC LIMIT ?{}",
                  after_call_history_columns(), clause, params.size());
  std::vector<AfterCallHistoryRow> rows;
  CV_CHECK(db::for_each_row(conn, sql, params, [&](const db::Row& r) -> Status {
    CV_TRY(row, after_call_history_row_read(r));
    rows.push_back(std::move(row));
    return {};
  }));
  // The row past the page only says that a next page exists: it keeps its
  // key and is not completed.
  std::vector<after_call::AfterCallHistoryItem> items;
  items.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == size) {
      items.push_back(std::move(rows[i].item));
      break;
    }
    CV_TRY(item, after_call_history_item_complete(conn, std::move(rows[i])));
    items.push_back(std::move(item));
  }
  return after_call::after_call_page(std::move(items), query.limit, total);
}

Result<std::optional<after_call::AfterCallHistoryItem>> after_call_history_item_get(db::Connection& conn,
                                                                                   std::string_view call_id,
                                                                                   std::uint32_t run) {
  using Out = std::optional<after_call::AfterCallHistoryItem>;
  CV_TRY(rows, db::query_rows(conn, item_get_sql(), after_call_history_row_read, call_id,
                              static_cast<std::int64_t>(run)));
  if (rows.empty()) return Out();
  CV_TRY(item, after_call_history_item_complete(conn, std::move(rows.front())));
  return Out(std::move(item));
}

Result<after_call::AfterCallRunDetail> after_call_run_detail_get(db::Connection& conn, std::string_view call_id,
                                                                 std::uint32_t run) {
  CV_TRY(item, after_call_history_item_get(conn, call_id, run));
  if (!item) return app_error_with_message(codes::not_found, i18n::tr(kAfterCallRunGone));
  after_call::AfterCallRunDetail d;
  d.item = std::move(*item);
  std::optional<std::string> tools_text;
  std::optional<std::string> limit_text;
  static const std::string sql = fmt::format(
      "SELECT r.answer, r.error, r.instructions, {}, r.prompt_system, r.prompt_user, r.limit_hit, r.input_tokens, "
      "r.output_tokens, r.started_at, r.finished_at FROM after_call_runs r WHERE r.call_id = ?1 AND r.run = ?2",
      db::after_call_run_tools_column("r"));
  CV_TRY(st, conn.prepare(sql));
  // This second read expects the run found above still to exist, so both belong in one hold of the
  // lock; a run deleted between them would give the no-row error.
  CV_CHECK(db::sql_query_row(st, db::SqlParams{std::string(call_id), static_cast<std::int64_t>(run)},
                             [&](const db::Row& r) -> Status {
                               CV_TRY(answer, r.opt_text(0));
                               d.answer = std::move(answer);
                               CV_TRY(error, r.opt_text(1));
                               d.error = std::move(error);
                               CV_TRY(instructions, r.opt_text(2));
                               d.instructions = std::move(instructions);
                               CV_TRY(tools, r.opt_text(3));
                               tools_text = std::move(tools);
                               CV_TRY(system, r.opt_text(4));
                               d.prompt_system = std::move(system);
                               CV_TRY(user, r.opt_text(5));
                               d.prompt_user = std::move(user);
                               CV_TRY(limit, r.opt_text(6));
                               limit_text = std::move(limit);
                               CV_TRY(input_tokens, r.opt_position(7));
                               d.input_tokens = input_tokens;
                               CV_TRY(output_tokens, r.opt_position(8));
                               d.output_tokens = output_tokens;
                               CV_TRY(started_at, r.opt_integer(9));
                               d.started_at = started_at;
                               CV_TRY(finished_at, r.opt_integer(10));
                               d.finished_at = finished_at;
                               return {};
                             }));
  d.tools = after_call::after_call_tools_from_column(tools_text);
  CV_TRY(rounds, after_call_rounds_of_run(conn, call_id, run));
  d.rounds = std::move(rounds);
  CV_TRY(steps, after_call_steps_of_run(conn, call_id, run));
  d.steps = std::move(steps);
  // A null limit leaves the field unset; an unknown text fails the detail.
  if (limit_text) {
    CV_TRY(limit, run_limit_from_column(std::move(*limit_text)));
    d.limit_hit = limit;
  }
  d.probe = false;
  return d;
}

// The total counts all the agent's runs with no filter. With no run the callback is not called and
// the summary gets no latest item.
Result<after_call::AfterCallSummary> after_call_agent_summary(db::Connection& conn, std::string_view agent_id) {
  CV_TRY(total, db::query_count(conn, "SELECT COUNT(*) FROM after_call_runs WHERE agent_id = ?1",
                                {std::string(agent_id)}));
  std::optional<after_call::AfterCallHistoryItem> latest;
  CV_CHECK(db::for_each_row(conn, summary_latest_sql(), {std::string(agent_id)}, [&](const db::Row& r) -> Status {
    // Just the three selected columns are filled; the item's other fields keep their defaults and
    // must not be relied on here.
    after_call::AfterCallHistoryItem it;
    CV_TRY(created_at, r.integer(0));
    it.created_at = created_at;
    CV_TRY(status, db::enum_column<RunStatus>(r, 1));
    it.status = status;
    CV_TRY(failed, r.flag(2));
    it.failed = failed;
    latest = std::move(it);
    return {};
  }));
  return after_call::after_call_summary(total, latest);
}

// The page, its total and the completing queries share one hold, so a write through the same lock
// cannot come between them.
Result<after_call::AfterCallHistoryPage> db_after_call_history_page(db::DbLock& lock,
                                                                     const after_call::AfterCallHistoryQuery& query) {
  return db::with_db(lock, [&](db::Connection& c) { return after_call_history_page(c, query); });
}

Result<after_call::AfterCallRunDetail> db_after_call_run_detail(db::DbLock& lock, std::string_view call_id,
                                                                std::uint32_t run) {
  return db::with_db(lock, [&](db::Connection& c) { return after_call_run_detail_get(c, call_id, run); });
}

Result<after_call::AfterCallSummary> db_after_call_agent_summary(db::DbLock& lock, std::string_view agent_id) {
  return db::with_db(lock, [&](db::Connection& c) { return after_call_agent_summary(c, agent_id); });
}

}  // namespace corvane::engine
