// corvane-dev system-prompt < agent.json: the system prompt a chat call of
// that agent starts with (the agent as given, a chat call's tools, the
// clock of now; no caller memory, no pre-call context).
#include <chrono>
#include <cstdio>

#include "dev_verbs.hpp"
#include "engine/prompt_vars/prompt_vars.hpp"
#include "engine/session/prompt.hpp"
#include "engine/session/services.hpp"
#include "json/record.hpp"
#include "models/agent/agent_input.hpp"
#include "timezone/timezone.hpp"

namespace corvane::dev {
namespace {

// Works in one pass: the language code and the tool flags come first, the tool set is built from
// them, then the variables of the current moment, and the prompt last from all of these. Stray
// arguments end with status 2, JSON that doesn't read as an agent with status 1.
int run(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: corvane-dev system-prompt < agent.json\n");
    return 2;
  }
  auto agent = json::read_text<AgentInput>(read_stdin());
  if (!agent) {
    std::fprintf(stderr, "%s\n", agent.error().message.c_str());
    return 1;
  }
  const AgentInput& a = agent.value();
  std::uint8_t lang = engine::prompt_text_language(a.language);

  engine::ToolFlags flags;
  flags.close = a.advanced.agent_can_hangup;
  flags.places = a.advanced.place_lookup;
  // The agent's main language leads the list and its repeats are skipped: a main language with
  // entries for itself and one other gives two codes.
  if (!a.languages.empty()) {
    flags.languages.push_back(lang);
    for (const auto& p : a.languages) {
      std::uint8_t pl = engine::prompt_text_language(p.language);
      if (pl != lang) flags.languages.push_back(pl);
    }
    // A list with the main language alone offers no choice, so it is emptied, as for an agent
    // without further languages.
    if (flags.languages.size() < 2) flags.languages.clear();
  }
  auto set = engine::session_tools_build(a, lang, flags);

  engine::PromptVars vars;
  vars.agent_name = a.name;
  AppTimeZone zone = timezone_current();
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  vars.now = engine::local_moment_at(now_ms, zone);
  vars.morning_until = engine::morning_until_minutes(a.advanced.greeting_morning_until);
  vars.day_until = engine::day_until_minutes(a.advanced.greeting_day_until);
  vars.language = lang;

  engine::PromptExtras extras{engine::prompt_vars_build(vars), flags.languages, std::nullopt, std::nullopt};
  // The MCP tools are passed on only as a yes or no.
  engine::PromptTools tools{set.tools, !set.mcp_tools.empty()};
  // fputs adds no line end, so the output closes exactly as the prompt does.
  std::fputs(engine::system_prompt_build(a, std::nullopt, tools, extras).c_str(), stdout);
  return 0;
}

const DevVerb reg{"system-prompt", "the system prompt of a chat call of the agent on standard input", run};

}  // namespace
}  // namespace corvane::dev
