/*
 * Works out which agent, if any, takes an incoming call. The forwarded-from number is cleaned,
 * matched against the number's forwarding rules, and the agent found goes to the decision along
 * with the answering switch, the schedule and the time. The agent reads and the one write happen
 * in forwarded_call_route. The decision works from the values it is passed, except that its short
 * form may read the application's time zone.
 */
#include "telephony/routes/routing.hpp"

#include "db/agents.hpp"
#include "db/numbers.hpp"
#include "db/numbers_rules.hpp"
#include "base/log.hpp"
#include "util/text.hpp"

namespace corvane::telephony {
namespace {

constexpr std::string_view kLog = "telephony/routes";

std::optional<AgentRecord> agent_read(db::DbLock& db, std::string_view id) {
  auto agent = db::db_agent_get_locked_str(db, id);
  // The error is dropped here, so a failed read looks like a missing agent and the caller goes on
  // to its next choice.
  if (!agent) return std::nullopt;
  return std::move(agent).value();
}

std::optional<std::string> fallback_of(const numbers::NumberRecord& number) {
  if (number.fallback_number && !number.fallback_number->empty()) return number.fallback_number;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> forwarded_from_resolve(const std::optional<std::string>& raw,
                                                  const std::optional<numbers::NumberRecord>& number,
                                                  std::string_view dialled) {
  const std::string_view own = number && number->e164 != "*" ? std::string_view(number->e164) : dialled;
  auto value = db::forwarded_from_normalize(raw, own);
  if (!value) return std::nullopt;
  // A call that names its own destination wasn't forwarded from elsewhere; keeping the value would
  // let the forwarding rules act on a direct call.
  if (db::numbers_match(*value, own)) return std::nullopt;
  if (!dialled.empty() && db::numbers_match(*value, dialled)) return std::nullopt;
  return value;
}

std::optional<std::string> forward_rule_pick(const numbers::NumberRecord& number,
                                             const std::optional<std::string>& forwarded_from) {
  if (!forwarded_from) return std::nullopt;
  const std::string_view from = util::trim(*forwarded_from);
  if (from.empty()) return std::nullopt;
  return numbers::forward_rules_agent(number.forward_rules, from,
                                      [](std::string_view a, std::string_view b) { return db::numbers_match(a, b); });
}

std::optional<AgentRecord> forwarded_call_route(db::DbLock& db, const std::optional<numbers::NumberRecord>& number,
                                                const std::optional<std::string>& forwarded_from,
                                                std::int64_t now_ms) {
  if (!number) return std::nullopt;
  if (forwarded_from) {
    // Stored before the rules are looked at, so the number is remembered even when no rule matches
    // or the rule's agent is paused.
    Status stored = db::db_number_forwarded_set(db, number->id, *forwarded_from, now_ms < 0 ? 0 : now_ms);
    if (!stored) {
      log::warn(kLog, "numere: ultimul apel redirecționat nu a fost reținut: {}", stored.error().text());
    }
  }
  if (auto id = forward_rule_pick(*number, forwarded_from)) {
    auto agent = agent_read(db, *id);
    if (!agent) {
      log::info(kLog, "rutare: agentul din regula de redirecționare nu mai există → agentul implicit");
    } else if (agent->input.status == AgentStatus::paused) {
      log::info(kLog, "rutare: agentul „{}” din regula de redirecționare e în pauză → agentul implicit",
                agent->input.name);
    } else {
      log::info(kLog, "rutare: apel redirecționat → agentul „{}” (regulă)", agent->input.name);
      return agent;
    }
  }
  if (!number->agent_id) return std::nullopt;
  return agent_read(db, *number->agent_id);
}

std::int64_t route_epoch_ms(runtime::WallTime now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

bool number_schedule_is_open(const numbers::Schedule& schedule, const AppTimeZone& zone, runtime::WallTime now) {
  if (schedule.always_on) return true;
  const std::int64_t utc_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Integer division rounds toward zero, so times before 1970 are shifted to round down: -1 ms
  // gives (-1 - 59999) / 60000 = -1, the minute before, where plain division would give 0.
  const std::int64_t local_min = (utc_ms >= 0 ? utc_ms / 60000 : (utc_ms - 59999) / 60000) +
                                 zone.offset_minutes_at(utc_ms);
  constexpr std::int64_t kDay = 1440;
  // Rounds down as above, which keeps minute within 0 to 1439 even when the zone's offset pulls
  // local_min below zero: -1 gives day -1 and minute -1 + 1440 = 1439.
  const std::int64_t days = local_min >= 0 ? local_min / kDay : (local_min - kDay + 1) / kDay;
  const auto minute = static_cast<unsigned>(local_min - days * kDay);
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  const auto weekday = static_cast<unsigned>(((days + 3) % 7 + 7) % 7);
  // The added 7 keeps weekday from going negative: day 4 gives 7 % 7 = 0, a Monday, while day -4
  // gives -1, then 6, a Sunday.
  return numbers::schedule_open_at(schedule, weekday, minute);
}

RouteDecision twilio_route_decide(const std::optional<numbers::NumberRecord>& number,
                                  const std::optional<AgentRecord>& agent, bool auto_answer, runtime::WallTime now,
                                  const AppTimeZone& zone) {
  // Must stay ahead of the refusals below: refuse dereferences number to get its fallback, and
  // with no record there is no fallback to offer.
  if (!number) return {RouteRefuse{}, kRouteReasonNotImported};
  const auto refuse = [&](std::string_view reason) { return RouteDecision{RouteRefuse{fallback_of(*number)}, reason}; };
  if (!auto_answer) return refuse(kRouteReasonAnswerOff);
  if (!number_schedule_is_open(number->schedule, zone, now)) return refuse(kRouteReasonClosed);
  if (!agent) return refuse(kRouteReasonNoAgent);
  if (agent->input.status == AgentStatus::paused) return refuse(kRouteReasonPaused);
  return {RouteAnswer{*agent}, kRouteReasonAgent};
}

RouteDecision twilio_route_decide(const std::optional<numbers::NumberRecord>& number,
                                  const std::optional<AgentRecord>& agent, bool auto_answer, runtime::WallTime now) {
  // Only a closed schedule needs the zone: skip reading it otherwise.
  if (number && auto_answer && !number->schedule.always_on) {
    return twilio_route_decide(number, agent, auto_answer, now, timezone_current());
  }
  // The blank zone is not asked for an offset here: with no number or with answering off the
  // decision returns before the schedule, and always_on returns before the zone is used.
  return twilio_route_decide(number, agent, auto_answer, now, AppTimeZone{});
}

}  // namespace corvane::telephony
