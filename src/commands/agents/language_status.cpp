// Which language profiles of an agent can be served on this machine, and the
// profile proposed for a language. Only the speech stages are judged, so the
// local language-model server isn't asked.
#include "engine/languages/language_support.hpp"
#include "engine/languages/profiles.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/commands/async_command.hpp"
#include "app/contexts/providers_context.hpp"
#include "models/agent/new_agent.hpp"
#include "providers/defaults.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

// The order is the contract: the check below turns a profile's index into a language by position,
// so 1 means en_US.
constexpr std::array<AgentLanguage, 4> kByIndex = {AgentLanguage::ro_RO, AgentLanguage::en_US, AgentLanguage::it_IT,
                                                    AgentLanguage::es_ES};

// The snapshot, readiness context and voice catalog are built once, before the loop, so the
// profiles of one answer are all judged against the same state.
Result<std::vector<engine::LanguageStatus>> language_status_list(const AppState& state, const AgentInput& agent) {
  ProviderContext ctx = stage_check_snapshot(state);
  ReadinessContext rc = readiness_context_build(ctx, state.dirs.models);
  engine::VoiceCatalog catalog = engine::language_support_for_app(engine_context(state));
  // An empty optional means the stage has no problem; otherwise the text says what is wrong. It
  // holds `rc` by reference and so must not outlive this call.
  engine::StageLanguageCheck check = [&rc](PipelineStage stage, const StageConfig& config,
                                           std::uint8_t index) -> std::optional<std::string> {
    // An index above 3 falls back to the first entry, ro_RO, instead of reading past the array.
    const AgentLanguage language = kByIndex[index <= 3 ? index : 0];
    auto problem = stage_check(rc, stage, config, language);
    if (!problem) return std::nullopt;
    return stage_problem_text(stage, config, *problem);
  };
  std::vector<engine::LanguageStatus> out;
  // One status for each profile, in the agent's own order; an agent without profiles gives an
  // empty list.
  for (const LanguageProfile& profile : agent.languages) out.push_back(engine::language_status(profile, check, catalog));
  return out;
}

const commands::AsyncCommandRegistration reg_status{
    "agent_language_status",
    [](App app, runtime::Runtime& rt, AgentInput agent) -> Async<Result<std::vector<engine::LanguageStatus>>> {
      // Capturing by reference works because `app` and `agent` are coroutine parameters: they live
      // in the coroutine's frame, which lasts until the co_await below has its result. Returning
      // without awaiting would leave the job with dangling references.
      auto op = rt.spawn_blocking([&app, &agent] { return language_status_list(*app.state, agent); });
      co_return co_await std::move(op);
    }};

const commands::AsyncCommandRegistration reg_profile{
    "agent_language_profile",
    [](App app, runtime::Runtime& rt, AgentInput agent, AgentLanguage language) -> Async<Result<LanguageProfile>> {
      // The job's return type is spelled out so that it matches the Result the coroutine returns.
      // The catalog is fetched inside the job, keeping that work on the blocking side too.
      auto op = rt.spawn_blocking([&app, &agent, language]() -> Result<LanguageProfile> {
        engine::VoiceCatalog catalog = engine::language_support_for_app(engine_context(*app.state));
        return engine::language_profile_build(agent, agent_language_text_index(language), catalog);
      });
      co_return co_await std::move(op);
    }};

}  // namespace
}  // namespace corvane
