#pragma once
// The figures of the dashboard: agents, numbers and today's real calls
// (carrier and SIP; test calls never count).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/lock.hpp"
#include "json/record.hpp"

namespace corvane::db {

struct DashboardAgentCount {
  std::string agent_id;
  std::uint64_t count = 0;
  std::uint64_t people = 0;
  bool operator==(const DashboardAgentCount&) const = default;
};
CORVANE_JSON_RECORD(DashboardAgentCount);

struct DashboardStats {
  std::uint64_t agents_total = 0;
  std::uint64_t agents_active = 0;
  std::uint64_t numbers_total = 0;
  std::uint64_t calls_live = 0;
  std::uint64_t calls_today = 0;
  std::uint64_t people_today = 0;
  std::uint64_t calls_30d = 0;
  std::optional<double> resolved_today_pct;
  std::optional<double> cost_today_usd;
  std::optional<double> cost_month_usd;
  std::vector<DashboardAgentCount> calls_today_by_agent;
  bool operator==(const DashboardStats&) const = default;
};
CORVANE_JSON_RECORD(DashboardStats);

inline constexpr std::int64_t kThirtyDaysMs = 2'592'000'000;

// `now_ms` is the present moment (the 30-day window counts back from it).
Result<DashboardStats> dashboard_counts(Connection& conn, std::int64_t day_start, std::int64_t month_start,
                                        std::int64_t now_ms);
// The same with the system clock.
Result<DashboardStats> dashboard_counts(Connection& conn, std::int64_t day_start, std::int64_t month_start);

Result<DashboardStats> db_dashboard_stats(DbLock& lock, std::int64_t day_start, std::int64_t month_start);

}  // namespace corvane::db
