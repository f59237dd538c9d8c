/*
 * Fills one set of prompt variables from the edited agent and uses it for all the rendered texts,
 * so they agree on moment, caller and language. Faults are collected beside the rendering and do
 * not stop it.
 */
#include "engine/prompt_vars/preview.hpp"

#include "engine/prompt_vars/prompt_vars.hpp"
#include "engine/prompt_vars/template.hpp"

namespace corvane::engine {
namespace {

// Years 1 to 9999: what the calendar covers.
constexpr std::int64_t kFirstMs = -62135596800000;
constexpr std::int64_t kLastMs = 253402300799999;

}  // namespace

PromptIssues agent_preview_build(const AgentInput& agent, std::optional<std::int64_t> at_ms,
                                 const std::optional<std::string>& caller_number, const AppTimeZone& zone,
                                 std::int64_t now_ms) {
  // A moment out of range is replaced by the current time, not moved to the nearest limit; both
  // limits are themselves accepted.
  const std::int64_t instant = at_ms && *at_ms >= kFirstMs && *at_ms <= kLastMs ? *at_ms : now_ms;
  PromptVars vars;
  vars.now = local_moment_at(instant, zone);
  vars.agent_name = agent.name;
  vars.caller_number = caller_number;
  vars.morning_until = morning_until_minutes(agent.advanced.greeting_morning_until);
  vars.day_until = day_until_minutes(agent.advanced.greeting_day_until);
  vars.language = prompt_language_of(agent.language);

  PromptIssues out;
  const TemplateChecker check = [](std::string_view text) {
    std::vector<TemplateProblem> problems;
    for (auto& issue : template_issues(text)) problems.push_back(TemplateProblem{issue.pos, std::move(issue.message)});
    return problems;
  };
  auto add = [&](std::vector<PromptIssue> more) {
    for (auto& i : more) out.issues.push_back(std::move(i));
  };
  // The qualifier picks the outer function, which takes a field name and a checker; the checker
  // calls the one-argument function of this namespace.
  add(corvane::template_issues("prompt", agent.prompt, check));
  add(corvane::template_issues("first_message", agent.first_message, check));
  add(corvane::template_issues("goodbye_message", agent.advanced.goodbye_message, check));
  // Checks the thresholds as typed, because the minutes in `vars` already have defaults in place
  // of unreadable text.
  add(greeting_threshold_issues(agent.advanced.greeting_morning_until, agent.advanced.greeting_day_until,
                                [](std::string_view t) { return clock_time_parse(t).has_value(); }));

  out.prompt = template_render(agent.prompt, vars);
  out.first_message = template_render(agent.first_message, vars);
  out.goodbye_message = template_render(agent.advanced.goodbye_message, vars);
  out.time_line = prompt_vars_build(vars);
  return out;
}

}  // namespace corvane::engine
