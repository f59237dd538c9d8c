#include "db/agent_stats.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include "db/agents.hpp"
#include "db/readers.hpp"
#include "db/transaction.hpp"
#include "util/datetime.hpp"

namespace corvane::db {

namespace {

constexpr std::string_view kRealCall = "source IN ('twilio', 'sip')";

// Every figure reads the statistics index alone: whether a call had a
// conversation and whether it used a tool are flags kept on the call by
// triggers, not looked up among its turns and after-call steps. The rows
// are classified here rather than by ten aggregates in the statement,
// which the interpreter spent most of its time on. CROSS JOIN keeps the
// bars outside, each one a range of the index.
const std::string& counting_sql() {
  static const std::string sql = fmt::format(
      "WITH b(i, lo, hi) AS (SELECT CAST(key AS INTEGER), json_extract(value, '$[0]'), json_extract(value, '$[1]') "
      "FROM json_each(?1)) "
      "SELECT b.i, c.status, c.outcome, c.no_conversation, c.used_tool, c.duration_ms "
      "FROM b CROSS JOIN calls c ON c.agent_id = ?2 AND c.{} AND c.status != 'live' "
      "AND c.started_at >= b.lo AND c.started_at < b.hi",
      kRealCall);
  return sql;
}

bool text_is(const unsigned char* text, std::string_view want) {
  return text && std::string_view(reinterpret_cast<const char*>(text)) == want;
}

// One call's share of its bar: the outcome when the call has one, else
// what its status and conversation say.
void count_call(StatsCounts& c, const unsigned char* status, const unsigned char* outcome, bool no_conversation,
                bool used_tool) {
  ++c.total;
  if (outcome) {
    if (text_is(outcome, "achieved")) ++c.resolved;
    else if (text_is(outcome, "not_achieved")) ++c.no_result;
    else if (text_is(outcome, "no_conversation")) ++c.no_conversation;
    else if (text_is(outcome, "partial")) ++c.partial;
  } else if (text_is(status, "resolved")) {
    ++c.resolved;
  } else if (text_is(status, "hangup")) {
    ++(no_conversation ? c.no_conversation : c.no_result);
  }
  if (text_is(status, "transferred")) ++c.transferred;
  if (text_is(status, "error")) ++c.error;
  if (used_tool) ++c.with_tool;
}

CivilDate local_date(const AppTimeZone& tz, std::int64_t ms) {
  date::sys_days day;
  if (tz.zone) {
    day = date::sys_days{date::floor<date::days>(local_datetime_from_ms(*tz.zone, ms)).time_since_epoch()};
  } else {
    day = date::floor<date::days>(date::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds{ms}});
  }
  date::year_month_day ymd{day};
  return CivilDate{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

}  // namespace

Result<AgentStats> agent_stats_query(Connection& conn, std::string_view agent_id, StatsPeriod period,
                                     const AppTimeZone& tz, std::int64_t now_ms) {
  std::optional<CivilDate> first_call;
  if (period == StatsPeriod::all) {
    CV_TRY(first, conn.query_row(fmt::format("SELECT MIN(c.started_at) FROM calls c WHERE c.agent_id = ?1 AND c.{} "
                                             "AND c.status != 'live'",
                                             kRealCall),
                                 [](const Row& r) { return r.opt_integer(0); }, agent_id));
    if (first) first_call = local_date(tz, *first);
  }
  StatsBuckets bars = stats_buckets(tz.zone, period, local_date(tz, now_ms), first_call);

  std::string bounds = "[";
  for (std::size_t i = 0; i < bars.points.size(); ++i)
    bounds += fmt::format("{}[{},{}]", i ? "," : "", bars.points[i].start_ms, bars.points[i].end_ms);
  bounds += "]";

  std::int64_t duration_sum = 0, duration_count = 0;
  CV_TRY(st, conn.prepare(counting_sql()));
  CV_CHECK(st.bind_all(bounds, agent_id));
  sqlite3_stmt* raw = st.raw();
  for (;;) {
    CV_TRY(has_row, st.step());
    if (!has_row) break;
    const std::int64_t bar = sqlite3_column_int64(raw, 0);
    if (bar < 0 || static_cast<std::size_t>(bar) >= bars.points.size()) return app_error_db("bar index out of range");
    count_call(bars.points[static_cast<std::size_t>(bar)].counts, sqlite3_column_text(raw, 1),
               sqlite3_column_text(raw, 2), sqlite3_column_int64(raw, 3) != 0, sqlite3_column_int64(raw, 4) != 0);
    if (sqlite3_column_type(raw, 5) != SQLITE_NULL) {
      duration_sum += sqlite3_column_int64(raw, 5);
      ++duration_count;
    }
  }
  AgentStats stats = agent_stats_assemble(period, tz.name, std::move(bars));
  if (duration_count > 0) stats.avg_duration_ms = static_cast<double>(duration_sum) / static_cast<double>(duration_count);
  return stats;
}

Result<AgentStats> db_agent_stats_at(DbLock& lock, std::string_view agent_id, StatsPeriod period,
                                     std::uint32_t default_retention_days, const AppTimeZone& tz,
                                     std::int64_t now_ms) {
  // One read transaction: the agent, the first call and the bars read one
  // state of the file, and the read connection takes up the writer's
  // changes once (its cache and file map start again at each change).
  return with_transaction(lock, [&](Connection& c) -> Result<AgentStats> {
    CV_TRY(agent, agents_get(c, agent_id));
    CV_TRY(stats, agent_stats_query(c, agent_id, period, tz, now_ms));
    stats.retention_days = stats_retention_days(agent.input.privacy.retention_days, default_retention_days);
    return stats;
  });
}

Result<AgentStats> db_agent_stats(DbLock& lock, std::string_view agent_id, StatsPeriod period,
                                  std::uint32_t default_retention_days) {
  // The application zone and the current time.
  const AppTimeZone tz = timezone_current();
  return db_agent_stats_at(lock, agent_id, period, default_retention_days, tz, std::max<std::int64_t>(now_ms(), 0));
}

}  // namespace corvane::db
