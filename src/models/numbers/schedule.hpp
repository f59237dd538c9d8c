#pragma once
// A number's weekly opening schedule and its forwarding rules.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace corvane::numbers {

struct ScheduleInterval {
  std::uint8_t day = 0;         // 0 Monday … 6 Sunday
  std::uint16_t start_min = 0;  // inclusive, minutes after midnight
  std::uint16_t end_min = 0;    // exclusive; 1440 is the end of the day
  friend bool operator==(const ScheduleInterval&, const ScheduleInterval&) = default;
};
CORVANE_JSON_RECORD(ScheduleInterval);

struct Schedule {
  bool always_on = true;
  std::string name;
  std::vector<ScheduleInterval> intervals;
  friend bool operator==(const Schedule&, const Schedule&) = default;
};
CORVANE_JSON_RECORD(Schedule);

// Open at `weekday` (0 Monday) and `minute_of_day` (hour × 60 + minute),
// both already taken in the application's time zone.
bool schedule_open_at(const Schedule& s, unsigned weekday, unsigned minute_of_day);

struct ForwardRule {
  std::string from;
  std::string agent_id;
  friend bool operator==(const ForwardRule&, const ForwardRule&) = default;
};
CORVANE_JSON_RECORD(ForwardRule);

struct ForwardRules {
  std::vector<ForwardRule> rules;
  std::optional<std::string> unknown_agent_id;
  friend bool operator==(const ForwardRules&, const ForwardRules&) = default;
};
CORVANE_JSON_RECORD(ForwardRules);

// Whether two telephone numbers name the same line (the routing code's rule).
using SameNumber = std::function<bool(std::string_view, std::string_view)>;

// The agent the rules choose for a call forwarded from `forwarded_from`: the
// first rule with an agent whose `from` matches, else a non-empty
// `unknown_agent_id`; nullopt leaves the call to the number's own agent.
std::optional<std::string> forward_rules_agent(const ForwardRules& rules,
                                               std::string_view forwarded_from,
                                               const SameNumber& same);

}  // namespace corvane::numbers
