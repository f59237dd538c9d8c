#include "models/numbers/schedule.hpp"

namespace corvane::numbers {

bool schedule_open_at(const Schedule& s, unsigned weekday, unsigned minute_of_day) {
  if (s.always_on) return true;
  for (const auto& iv : s.intervals) {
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
  if (rules.unknown_agent_id && !rules.unknown_agent_id->empty()) return rules.unknown_agent_id;
  return std::nullopt;
}

}  // namespace corvane::numbers
