/*
 * Maps opening schedules and forwarding rules to JSON, and decides whether a number is open at a
 * given minute and which agent takes a forwarded call. Both functions keep no state and leave
 * their arguments unchanged. The number comparison is passed in by the caller, so matching follows
 * whatever rule the caller supplies.
 */
#include "models/numbers/schedule.hpp"

namespace corvane::numbers {

// All three are required, in the array form too.
CORVANE_JSON_FIELDS(ScheduleInterval, "ScheduleInterval",
                    json::field<&ScheduleInterval::day>("day"),
                    json::field<&ScheduleInterval::start_min>("start_min"),
                    json::field<&ScheduleInterval::end_min>("end_min"))
CORVANE_JSON_REGISTER(ScheduleInterval);

// The stored default "{}" is open around the clock; an old `timezone` key
// is skipped like any unknown key.
CORVANE_JSON_FIELDS(Schedule, "Schedule",
                    json::field<&Schedule::always_on>("always_on", json::Default),
                    json::field<&Schedule::name>("name", json::Default),
                    json::field<&Schedule::intervals>("intervals", json::Default))
CORVANE_JSON_REGISTER(Schedule);

CORVANE_JSON_FIELDS(ForwardRule, "ForwardRule",
                    json::field<&ForwardRule::from>("from", json::Default),
                    json::field<&ForwardRule::agent_id>("agent_id", json::Default))
CORVANE_JSON_REGISTER(ForwardRule);

CORVANE_JSON_FIELDS(ForwardRules, "ForwardRules",
                    json::field<&ForwardRules::rules>("rules", json::Default),
                    json::field<&ForwardRules::unknown_agent_id>("unknown_agent_id", json::Default))
CORVANE_JSON_REGISTER(ForwardRules);

bool schedule_open_at(const Schedule& s, unsigned weekday, unsigned minute_of_day) {
  // This wins over the intervals. With it off and an empty list, the number is closed at all
  // times.
  if (s.always_on) return true;
  for (const auto& iv : s.intervals) {
    // With day 0, start_min 540 and end_min 1020, Monday is open at 540 and closed again at 1020.
    // An interval whose end is not above its start matches no minute, so hours that run past
    // midnight take two intervals, one per day.
    if (iv.day == weekday && iv.start_min <= minute_of_day && minute_of_day < iv.end_min) return true;
  }
  return false;
}

std::optional<std::string> forward_rules_agent(const ForwardRules& rules,
                                               std::string_view forwarded_from,
                                               const SameNumber& same) {
  for (const auto& r : rules.rules) {
    if (r.agent_id.empty()) continue;  // a rule without an agent never routes
    if (same(r.from, forwarded_from)) return r.agent_id;
  }
  // An empty id counts as none, so a returned value is never an empty string.
  if (rules.unknown_agent_id && !rules.unknown_agent_id->empty()) return rules.unknown_agent_id;
  return std::nullopt;
}

}  // namespace corvane::numbers
