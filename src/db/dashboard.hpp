#pragma once
// The figures of the dashboard: agents, numbers and today's real calls
// (carrier and SIP; test calls never count).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/lock.hpp"
#include "models/results/stats.hpp"

namespace corvane::db {

inline constexpr std::int64_t kThirtyDaysMs = 2'592'000'000;

// `now_ms` is the present moment (the 30-day window counts back from it).
Result<DashboardStats> dashboard_counts(Connection& conn, std::int64_t day_start, std::int64_t month_start,
                                        std::int64_t now_ms);
// The same with the system clock.
Result<DashboardStats> dashboard_counts(Connection& conn, std::int64_t day_start, std::int64_t month_start);

Result<DashboardStats> db_dashboard_stats(DbLock& lock, std::int64_t day_start, std::int64_t month_start);

}  // namespace corvane::db
