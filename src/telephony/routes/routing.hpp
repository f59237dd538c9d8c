#pragma once
// The routing checks every incoming telephone call passes, carrier webhook
// and SIP INVITE alike, in this order:
//   1. forwarded_from_resolve  the call's forwarded-from number
//   2. forwarded_call_route    the agent (forwarding rules, else the
//                              number's own agent); remembers the
//                              forwarded-from number on the number's row
//   3. twilio_route_decide     answer with that agent, or refuse with a
//                              fixed reason and the number's fallback
// The caller looks the dialled number up first (a failed lookup counts as
// no number). Nothing here answers the carrier or returns an error:
// failed reads count as missing. Log target telephony/routes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "db/lock.hpp"
#include "models/agent/agent_input.hpp"
#include "models/numbers/number_record.hpp"
#include "runtime/clock.hpp"
#include "timezone/timezone.hpp"

namespace corvane::telephony {

// The fixed reasons of a decision, written in the caller's log line.
inline constexpr std::string_view kRouteReasonAgent = "agent";
inline constexpr std::string_view kRouteReasonNotImported = "numărul nu e importat în Corvane";
inline constexpr std::string_view kRouteReasonAnswerOff = "„Răspuns automat” este oprit";
inline constexpr std::string_view kRouteReasonClosed = "în afara programului";
inline constexpr std::string_view kRouteReasonNoAgent = "numărul nu are agent";
inline constexpr std::string_view kRouteReasonPaused = "agentul e în pauză";

struct RouteAnswer {
  AgentRecord agent;
};
struct RouteRefuse {
  std::optional<std::string> fallback;  // set and not empty
};
struct RouteDecision {
  std::variant<RouteAnswer, RouteRefuse> outcome;
  std::string_view reason;

  bool answered() const { return std::holds_alternative<RouteAnswer>(outcome); }
};

// The raw value normalised against the number's own number (the dialled
// number when there is no number or it is the "*" catch-all); a value equal
// to the own or the dialled number is dropped.
std::optional<std::string> forwarded_from_resolve(const std::optional<std::string>& raw,
                                                  const std::optional<numbers::NumberRecord>& number,
                                                  std::string_view dialled);

// The agent id the number's forwarding rules give for a call forwarded from
// `forwarded_from` (trimmed; none when blank): the first rule that matches,
// else the unknown-caller agent.
std::optional<std::string> forward_rule_pick(const numbers::NumberRecord& number,
                                             const std::optional<std::string>& forwarded_from);

// The agent for the call: a forwarding agent that exists and is active,
// else the number's own agent (returned even when paused: the decision
// refuses it). With a forwarded-from number, first stores it and `now_ms`
// on the number's row (a failure is only logged). Blocking.
std::optional<AgentRecord> forwarded_call_route(db::DbLock& db, const std::optional<numbers::NumberRecord>& number,
                                                const std::optional<std::string>& forwarded_from,
                                                std::int64_t now_ms);

// Open when always on, or when an interval of the local weekday (0 Monday)
// holds the local minute of the day (start inside, end outside).
bool number_schedule_is_open(const numbers::Schedule& schedule, const AppTimeZone& zone, runtime::WallTime now);

// The first check that applies decides: no number, answering off, schedule
// closed, no agent, agent paused; else answer. Schedules are read in the
// application's time zone (`timezone_current`), or in `zone`.
RouteDecision twilio_route_decide(const std::optional<numbers::NumberRecord>& number,
                                  const std::optional<AgentRecord>& agent, bool auto_answer, runtime::WallTime now);
RouteDecision twilio_route_decide(const std::optional<numbers::NumberRecord>& number,
                                  const std::optional<AgentRecord>& agent, bool auto_answer, runtime::WallTime now,
                                  const AppTimeZone& zone);

// Milliseconds since 1970 of a calendar time; 0 before it.
std::int64_t route_epoch_ms(runtime::WallTime now);

}  // namespace corvane::telephony
