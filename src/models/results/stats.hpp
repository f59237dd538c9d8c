#pragma once
// Statistics and dashboard results, and the cutting of a period into
// back-to-back buckets in the application time zone.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace date {
class time_zone;
}

namespace corvane {

struct StatsCounts {
  std::uint64_t total = 0;
  std::uint64_t resolved = 0;
  std::uint64_t partial = 0;
  std::uint64_t transferred = 0;
  std::uint64_t no_result = 0;
  std::uint64_t no_conversation = 0;
  std::uint64_t error = 0;
  std::uint64_t with_tool = 0;
  StatsCounts& operator+=(const StatsCounts& o);
  bool operator==(const StatsCounts&) const = default;
};
CORVANE_JSON_RECORD(StatsCounts);

struct StatsPoint {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  StatsCounts counts;
  bool operator==(const StatsPoint&) const = default;
};
CORVANE_JSON_RECORD(StatsPoint);

struct AgentStats {
  StatsPeriod period = StatsPeriod::days7;
  StatsBucket bucket = StatsBucket::day;
  std::string timezone;
  std::int64_t from_ms = 0;
  std::int64_t to_ms = 0;
  std::vector<StatsPoint> points;
  StatsCounts totals;
  std::optional<double> avg_duration_ms;   // non-finite is written as null
  std::optional<std::uint32_t> retention_days;  // 0 is written as null
};
CORVANE_JSON_RECORD(AgentStats);

struct AgentCallsToday {
  std::string agent_id;
  std::uint64_t count = 0;
  std::uint64_t people = 0;
  bool operator==(const AgentCallsToday&) const = default;
};
CORVANE_JSON_RECORD(AgentCallsToday);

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
  std::vector<AgentCallsToday> calls_today_by_agent;
  bool operator==(const DashboardStats&) const = default;
};
CORVANE_JSON_RECORD(DashboardStats);

// A calendar date (proleptic Gregorian).
struct CivilDate {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  bool operator==(const CivilDate&) const = default;
};
// "YYYY-MM-DD"; none when the text is no valid date.
std::optional<CivilDate> civil_date_parse(std::string_view text);
std::string civil_date_text(const CivilDate& d);

// Start of the local day in UTC milliseconds: the first instant whose local
// date is that day or later, so local midnight, or the end of the gap that
// midnight falls in (for a day the zone skipped, the next day's start). A
// repeated midnight gives the earlier instant. A null zone means UTC.
std::int64_t local_day_start_ms(const date::time_zone* zone, const CivilDate& day);

struct StatsBuckets {
  StatsBucket bucket = StatsBucket::day;
  std::vector<StatsPoint> points;  // back to back, counts zero
};

// The buckets of `period` up to the one holding `today`; a day the zone
// skipped has none. For `all`,
// `first_call_day` is the day of the agent's first finished carrier/SIP call.
StatsBuckets stats_buckets(const date::time_zone* zone, StatsPeriod period, const CivilDate& today,
                           const std::optional<CivilDate>& first_call_day = std::nullopt);

// The result frame of a period: `from_ms`/`to_ms` from the first and last
// bucket and `totals` as the sum of the points' counts (the points may
// already carry counts).
AgentStats agent_stats_assemble(StatsPeriod period, std::string timezone, StatsBuckets buckets);

// The retention shown: the agent's own value when set, else the setting;
// 0 means "never deleted" and is shown as none.
std::optional<std::uint32_t> stats_retention_days(std::optional<std::uint32_t> agent_value,
                                                  std::uint32_t setting_value);

}  // namespace corvane

namespace corvane {
// Optional figures are written as null when they are not finite.
inline std::optional<double> finite_or_none(double v) {
  return (v == v && v - v == 0.0) ? std::optional<double>(v) : std::nullopt;
}
}  // namespace corvane
