/*
 * Works out the time buckets of an agent's call statistics and gathers the filled buckets into one
 * answer. Periods are laid out in calendar days first, and each boundary is then turned into a UTC
 * millisecond instant through the time zone. stats_buckets returns points with boundaries only;
 * their counts have to be filled in before agent_stats_assemble, which sums them into the totals.
 * The rest reads and prints dates, picks the retention period and maps the results to JSON.
 */
#include "models/results/stats.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <charconv>
#include <fmt/format.h>

namespace corvane {

// Adds field by field, so a new counter must be added here as well or it stays out of the totals.
StatsCounts& StatsCounts::operator+=(const StatsCounts& o) {
  total += o.total;
  resolved += o.resolved;
  partial += o.partial;
  transferred += o.transferred;
  no_result += o.no_result;
  no_conversation += o.no_conversation;
  error += o.error;
  with_tool += o.with_tool;
  return *this;
}

CORVANE_JSON_FIELDS(StatsCounts, "StatsCounts",
    json::field<&StatsCounts::total>("total"),
    json::field<&StatsCounts::resolved>("resolved"),
    json::field<&StatsCounts::partial>("partial"),
    json::field<&StatsCounts::transferred>("transferred"),
    json::field<&StatsCounts::no_result>("no_result"),
    json::field<&StatsCounts::no_conversation>("no_conversation"),
    json::field<&StatsCounts::error>("error"),
    json::field<&StatsCounts::with_tool>("with_tool"))
CORVANE_JSON_REGISTER(StatsCounts);

CORVANE_JSON_FIELDS(StatsPoint, "StatsPoint",
    json::field<&StatsPoint::start_ms>("start_ms"),
    json::field<&StatsPoint::end_ms>("end_ms"),
    json::field<&StatsPoint::counts>("counts"))
CORVANE_JSON_REGISTER(StatsPoint);

CORVANE_JSON_FIELDS(AgentStats, "AgentStats",
    json::field<&AgentStats::period>("period"),
    json::field<&AgentStats::bucket>("bucket"),
    json::field<&AgentStats::timezone>("timezone"),
    json::field<&AgentStats::from_ms>("from_ms"),
    json::field<&AgentStats::to_ms>("to_ms"),
    json::field<&AgentStats::points>("points"),
    json::field<&AgentStats::totals>("totals"),
    json::field<&AgentStats::avg_duration_ms>("avg_duration_ms"),
    json::field<&AgentStats::retention_days>("retention_days"))
CORVANE_JSON_REGISTER(AgentStats);

CORVANE_JSON_FIELDS(AgentCallsToday, "AgentCallsToday",
    json::field<&AgentCallsToday::agent_id>("agent_id"),
    json::field<&AgentCallsToday::count>("count"),
    json::field<&AgentCallsToday::people>("people"))
CORVANE_JSON_REGISTER(AgentCallsToday);

CORVANE_JSON_FIELDS(DashboardStats, "DashboardStats",
    json::field<&DashboardStats::agents_total>("agents_total"),
    json::field<&DashboardStats::agents_active>("agents_active"),
    json::field<&DashboardStats::numbers_total>("numbers_total"),
    json::field<&DashboardStats::calls_live>("calls_live"),
    json::field<&DashboardStats::calls_today>("calls_today"),
    json::field<&DashboardStats::people_today>("people_today"),
    json::field<&DashboardStats::calls_30d>("calls_30d"),
    json::field<&DashboardStats::resolved_today_pct>("resolved_today_pct"),
    json::field<&DashboardStats::cost_today_usd>("cost_today_usd"),
    json::field<&DashboardStats::cost_month_usd>("cost_month_usd"),
    json::field<&DashboardStats::calls_today_by_agent>("calls_today_by_agent"))
CORVANE_JSON_REGISTER(DashboardStats);

namespace {

date::sys_days to_days(const CivilDate& d) {
  return date::sys_days{date::year{d.year} / date::month{d.month} / date::day{d.day}};
}

CivilDate from_days(date::sys_days days) {
  date::year_month_day ymd{days};
  return CivilDate{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day())};
}

// Calendar-month subtraction; a day past the month's end is moved back to
// its last day. Out of the calendar's range: none.
std::optional<date::sys_days> minus_months(date::sys_days day, int months) {
  date::year_month_day ymd{day};
  date::year_month ym = date::year_month{ymd.year(), ymd.month()} - date::months{months};
  if (!ym.ok() || int(ym.year()) < -32000) return std::nullopt;
  auto last = date::year_month_day_last{ym.year(), date::month_day_last{ym.month()}}.day();
  // 31 March less one month gives 28 February, or 29 in a leap year.
  return date::sys_days{ym / std::min(ymd.day(), last)};
}

date::sys_days monday_of(date::sys_days day) {
  date::weekday wd{day};
  // Weekday subtraction counts in a circle and gives 0 to 6, so a Monday stays put and a Sunday
  // goes back six days.
  return day - (wd - date::Monday);
}

date::sys_days first_of_month(date::sys_days day) {
  date::year_month_day ymd{day};
  return date::sys_days{ymd.year() / ymd.month() / 1};
}

date::sys_days next_start(date::sys_days start, StatsBucket bucket) {
  switch (bucket) {
    case StatsBucket::day: return start + date::days{1};
    case StatsBucket::week: return start + date::days{7};
    case StatsBucket::month: {
      date::year_month_day ymd{start};
      // Adding to the year and month pair carries December into January of the next year. The
      // result is always the first of a month, whatever day the start had.
      return date::sys_days{(date::year_month{ymd.year(), ymd.month()} + date::months{1}) / 1};
    }
  }
  return start + date::days{1};
}

}  // namespace

std::optional<CivilDate> civil_date_parse(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t len, int& out) {
    auto r = std::from_chars(text.data() + pos, text.data() + pos + len, out);
    // The end pointer must be reached as well: "1a" parses as 1 but stops early, and is refused.
    return r.ec == std::errc{} && r.ptr == text.data() + pos + len;
  };
  int y = 0, m = 0, d = 0;
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
  date::year_month_day ymd{date::year{y}, date::month{unsigned(m)}, date::day{unsigned(d)}};
  // Catches dates that are well formed but don't exist, such as 2023-02-30.
  if (!ymd.ok()) return std::nullopt;
  return CivilDate{y, unsigned(m), unsigned(d)};
}

std::string civil_date_text(const CivilDate& d) {
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// Gives the instant at which a calendar day begins in the zone. A null zone means the day is
// counted in UTC.
std::int64_t local_day_start_ms(const date::time_zone* zone, const CivilDate& day) {
  const date::sys_days days = to_days(day);
  date::sys_seconds start{days.time_since_epoch()};
  if (zone != nullptr) {
    const date::local_seconds midnight{days.time_since_epoch()};
    const date::local_info info = zone->get_info(midnight);
    if (info.result == date::local_info::nonexistent) {
      // Midnight falls in a gap (or the whole day does): the day starts
      // where the gap ends, the first instant of that day or a later one.
      start = info.second.begin;
    } else {
      // Ambiguous (a repeated hour): the earlier instant.
      start = date::sys_seconds{midnight.time_since_epoch() - info.first.offset};
    }
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
}

StatsBuckets stats_buckets(const date::time_zone* zone, StatsPeriod period, const CivilDate& today,
                           const std::optional<CivilDate>& first_call_day) {
  const date::sys_days t = to_days(today);
  // The extra day makes the period end with today without repeating the matching day: two months
  // back from 15 May starts on 16 March. If the subtraction leaves the calendar's range, this
  // yields tomorrow, which the clamp below brings back to today.
  auto months_back = [&](int n) { return minus_months(t, n).value_or(t) + date::days{1}; };
  StatsBuckets out;
  date::sys_days first = t;
  switch (period) {
    // Today counts as one of the days, so going back six gives seven.
    case StatsPeriod::days7: first = t - date::days{6}; break;
    case StatsPeriod::days30: first = t - date::days{29}; break;
    case StatsPeriod::months2: first = months_back(2); break;
    case StatsPeriod::months3: first = months_back(3); break;
    case StatsPeriod::months12:
      // Weekly buckets start on Mondays, so the range may begin up to six days before the twelve
      // months do.
      first = monday_of(months_back(12));
      out.bucket = StatsBucket::week;
      break;
    case StatsPeriod::all: {
      // Covers at least the last seven days; an earlier first call extends the range, a later one
      // doesn't shorten it.
      first = t - date::days{6};
      if (first_call_day) first = std::min(first, to_days(*first_call_day));
      const auto span = (t - first).count();
      // The span is the distance between first and last day: 91 still gives daily points (92 of
      // them), 92 to 643 gives weeks, and 644 or more gives months. The bucket is chosen before
      // the start is aligned, so alignment can't change the choice.
      if (span <= 91) {
        out.bucket = StatsBucket::day;
      } else if (span < 644) {
        out.bucket = StatsBucket::week;
        first = monday_of(first);
      } else {
        out.bucket = StatsBucket::month;
        first = first_of_month(first);
      }
      break;
    }
  }
  // At least the bucket of today, even when the first day came out later.
  if (first > t) first = t;
  // Runs until the bucket that contains today is included, so a weekly or monthly bucket may end
  // after today.
  for (date::sys_days start = first; start <= t;) {
    const date::sys_days next = next_start(start, out.bucket);
    StatsPoint p;
    // Both ends are converted from calendar days instead of adding 24 hours, so a day with a clock
    // change gets its true 23 or 25 hours. Each end equals the next start, leaving neither gaps
    // nor overlaps.
    p.start_ms = local_day_start_ms(zone, from_days(start));
    p.end_ms = local_day_start_ms(zone, from_days(next));
    // A day the zone skipped whole starts and ends at once: no bucket.
    if (p.end_ms > p.start_ms) out.points.push_back(p);
    start = next;
  }
  return out;
}

AgentStats agent_stats_assemble(StatsPeriod period, std::string timezone, StatsBuckets buckets) {
  AgentStats s;
  s.period = period;
  s.bucket = buckets.bucket;
  s.timezone = std::move(timezone);
  // With no points, the range keeps the defaults of the struct.
  if (!buckets.points.empty()) {
    s.from_ms = buckets.points.front().start_ms;
    s.to_ms = buckets.points.back().end_ms;
  }
  // Summed before the points are moved away on the next line; afterwards the list could no longer
  // be relied on.
  for (const auto& p : buckets.points) s.totals += p.counts;
  s.points = std::move(buckets.points);
  return s;
}

std::optional<std::uint32_t> stats_retention_days(std::optional<std::uint32_t> agent_value,
                                                  std::uint32_t setting_value) {
  // An agent's own value wins even when it is 0: agent 0 with setting 30 gives none, while an
  // unset agent value gives 30.
  const std::uint32_t v = agent_value.value_or(setting_value);
  if (v == 0) return std::nullopt;
  return v;
}

}  // namespace corvane
