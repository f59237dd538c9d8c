/*
 * Gathers the dashboard's figures through a run of separate aggregate queries on one connection,
 * filling a single DashboardStats step by step. The entry point that takes the lock wraps them in
 * one transaction, so the figures describe the same state of the database; the overloads on a bare
 * connection leave that to their caller. The first query that fails ends the run, and its error is
 * returned in place of partial figures.
 */
#include "db/dashboard.hpp"

#include <fmt/format.h>

#include <chrono>

#include "db/call_where.hpp"
#include "db/row_query.hpp"
#include "db/transaction.hpp"

namespace corvane::db {

namespace {

// SUM is NULL when no row matches or no matching row has a cost, and that comes back as none: an
// unknown cost stays distinct from a cost of 0.
Result<std::optional<double>> cost_since(Connection& conn, std::int64_t start) {
  return query_one(conn, fmt::format("SELECT SUM(cost_usd) FROM calls WHERE started_at >= ?1 AND {}", kRealCallCondition),
                   SqlParams{start}, [](const Row& r) { return r.opt_real(0); });
}

}  // namespace

Result<DashboardStats> dashboard_counts(Connection& conn, std::int64_t day_start, std::int64_t month_start,
                                        std::int64_t now_ms) {
  DashboardStats s;
  // A rolling window, independent of day_start: it moves with now_ms.
  const std::int64_t since_30d = now_ms - kThirtyDaysMs;
  CV_TRY(agents, query_count(conn, "SELECT COUNT(*) FROM agents", {}));
  s.agents_total = agents;
  CV_TRY(active, query_count(conn, "SELECT COUNT(*) FROM agents WHERE status = 'active'", {}));
  s.agents_active = active;
  CV_TRY(numbers, query_count(conn, "SELECT COUNT(*) FROM numbers", {}));
  s.numbers_total = numbers;
  CV_TRY(live, query_count(conn, fmt::format("SELECT COUNT(*) FROM calls WHERE status = 'live' AND {}",
                                             kRealCallCondition),
                           {}));
  s.calls_live = live;
  // The alias is written just before the condition's placeholder, so kRealCallCondition has to
  // start with a bare column name. COUNT(DISTINCT) passes over NULL keys.
  CV_CHECK(query_one(conn,
                     fmt::format("SELECT COUNT(*), COUNT(DISTINCT {}) FROM calls c WHERE c.started_at >= ?1 AND c.{}",
                                 kCallerGroupKey, kRealCallCondition),
                     SqlParams{day_start}, [&](const Row& r) -> Status {
                       CV_TRY(n, r.count(0));
                       CV_TRY(p, r.count(1));
                       s.calls_today = n;
                       s.people_today = p;
                       return {};
                     }));
  CV_TRY(d30, query_count(conn, fmt::format("SELECT COUNT(*) FROM calls WHERE started_at >= ?1 AND {}",
                                            kRealCallCondition),
                          {since_30d}));
  s.calls_30d = d30;
  // Live calls are left out of both figures. A set outcome decides alone; status 'resolved' counts
  // just when outcome is NULL.
  CV_CHECK(query_one(conn,
                     fmt::format("SELECT COUNT(*), COALESCE(SUM({}), 0) FROM calls WHERE started_at >= ?1 AND status "
                                 "!= 'live' AND {}",
                                 "(outcome = 'achieved' OR (outcome IS NULL AND status = 'resolved'))",
                                 kRealCallCondition),
                     SqlParams{day_start}, [&](const Row& r) -> Status {
                       CV_TRY(f, r.count(0));
                       CV_TRY(ok, r.count(1));
                       // With 8 finished calls of which 6 succeeded this gives 75.0; with none
                       // finished the field keeps its default and nothing is divided by zero.
                       if (f > 0) s.resolved_today_pct = static_cast<double>(ok) * 100.0 / static_cast<double>(f);
                       return {};
                     }));
  CV_TRY(cost_day, cost_since(conn, day_start));
  s.cost_today_usd = cost_day;
  CV_TRY(cost_month, cost_since(conn, month_start));
  s.cost_month_usd = cost_month;
  // A caller who reached two agents counts once under each, so these people figures can add up to
  // more than people_today, while calls without an agent appear under none.
  CV_CHECK(for_each_row(conn,
                        // Grouped by +agent_id: otherwise, on a file without
                        // statistics, the planner reads the whole agent index
                        // in agent order rather than the day's calls by date.
                        fmt::format("SELECT c.agent_id, COUNT(*), COUNT(DISTINCT {}) FROM calls c WHERE c.started_at "
                                    ">= ?1 AND c.agent_id IS NOT NULL AND c.{}\nGROUP BY +c.agent_id ORDER BY COUNT(*) "
                                    "DESC",
                                    kCallerGroupKey, kRealCallCondition),
                        {day_start}, [&](const Row& r) -> Status {
                          CV_TRY(id, r.text(0));
                          CV_TRY(n, r.count(1));
                          CV_TRY(p, r.count(2));
                          s.calls_today_by_agent.push_back({std::move(id), n, p});
                          return {};
                        }));
  return s;
}

Result<DashboardStats> dashboard_counts(Connection& conn, std::int64_t day_start, std::int64_t month_start) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A clock set before 1970 gives a negative time, taken as 0.
  return dashboard_counts(conn, day_start, month_start, now < 0 ? 0 : now);
}

Result<DashboardStats> db_dashboard_stats(DbLock& lock, std::int64_t day_start, std::int64_t month_start) {
  return with_transaction(lock, [&](Connection& c) { return dashboard_counts(c, day_start, month_start); });
}

}  // namespace corvane::db
