#include "db/agent_stats.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include "db/agents.hpp"
#include "db/readers.hpp"
#include "util/datetime.hpp"

namespace corvane::db {

namespace {

constexpr std::string_view kRealCall = "source IN ('twilio', 'sip')";

// Every figure reads the statistics index alone: whether a call had a
// conversation and whether it used a tool are flags kept on the call by
// triggers, not looked up among its turns and after-call steps.
const std::string& counting_sql() {
  static const std::string sql = fmt::format(
      "WITH b(i, lo, hi) AS (SELECT CAST(key AS INTEGER), json_extract(value, '$[0]'), json_extract(value, '$[1]') "
      "FROM json_each(?1)) "
      "SELECT b.i, COUNT(c.id), "
      "COALESCE(SUM(c.outcome = 'achieved' OR (c.outcome IS NULL AND c.status = 'resolved')), 0), "
      "COALESCE(SUM(c.status = 'transferred'), 0), "
      "COALESCE(SUM(c.outcome = 'not_achieved' OR (c.outcome IS NULL AND c.status = 'hangup' AND NOT "
      "c.no_conversation)), 0), "
      "COALESCE(SUM(c.outcome = 'no_conversation' OR (c.outcome IS NULL AND c.status = 'hangup' AND "
      "c.no_conversation)), 0), "
      "COALESCE(SUM(c.status = 'error'), 0), "
      "COALESCE(SUM(c.used_tool), 0), "
      "COALESCE(SUM(c.duration_ms), 0), COUNT(c.duration_ms), "
      "COALESCE(SUM(c.outcome = 'partial'), 0) "
      "FROM b LEFT JOIN calls c ON c.agent_id = ?2 AND c.{} AND c.status != 'live' "
      "AND c.started_at >= b.lo AND c.started_at < b.hi "
      "GROUP BY b.i ORDER BY b.i",
      kRealCall);
  return sql;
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

std::uint64_t count_of(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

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
  for (;;) {
    CV_TRY(has_row, st.step());
    if (!has_row) break;
    Row row = st.row();
    std::int64_t v[11];
    for (int k = 0; k < 11; ++k) {
      CV_TRY(value, row.integer(k));
      v[k] = value;
    }
    if (v[0] < 0 || static_cast<std::size_t>(v[0]) >= bars.points.size()) return app_error_db("bar index out of range");
    StatsPoint& p = bars.points[static_cast<std::size_t>(v[0])];
    p.counts = StatsCounts{count_of(v[1]), count_of(v[2]), count_of(v[10]), count_of(v[3]),
                           count_of(v[4]), count_of(v[5]), count_of(v[6]), count_of(v[7])};
    duration_sum += v[8];
    duration_count += v[9];
  }
  AgentStats stats = agent_stats_assemble(period, tz.name, std::move(bars));
  if (duration_count > 0) stats.avg_duration_ms = static_cast<double>(duration_sum) / static_cast<double>(duration_count);
  return stats;
}

Result<AgentStats> db_agent_stats_at(DbLock& lock, std::string_view agent_id, StatsPeriod period,
                                     std::uint32_t default_retention_days, const AppTimeZone& tz,
                                     std::int64_t now_ms) {
  return with_db(lock, [&](Connection& c) -> Result<AgentStats> {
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
