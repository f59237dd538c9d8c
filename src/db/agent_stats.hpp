#pragma once
// The statistics of one agent: its finished real calls (carrier and SIP, not
// tests, never live) counted per day, week or month in the application time
// zone, by result, with totals and the average call length. Two statements:
// the agent's first call (period "all" only) and one that counts every bar
// at once, the bars travelling as one JSON parameter joined to the calls on
// the (agent_id, started_at) index.
#include <cstdint>
#include <string_view>

#include "db/lock.hpp"
#include "models/results/stats.hpp"
#include "timezone/timezone.hpp"

namespace corvane::db {

// `retention_days` is left empty.
Result<AgentStats> agent_stats_query(Connection& conn, std::string_view agent_id, StatsPeriod period,
                                     const AppTimeZone& tz, std::int64_t now_ms);

// Under the lock: the agent must exist; the statistics in the application
// time zone at the current time, with the agent's own retention or else
// `default_retention_days` (0: none shown).
Result<AgentStats> db_agent_stats(DbLock& lock, std::string_view agent_id, StatsPeriod period,
                                  std::uint32_t default_retention_days);
// The same with the zone and the time given (tests, tools).
Result<AgentStats> db_agent_stats_at(DbLock& lock, std::string_view agent_id, StatsPeriod period,
                                     std::uint32_t default_retention_days, const AppTimeZone& tz,
                                     std::int64_t now_ms);

}  // namespace corvane::db
