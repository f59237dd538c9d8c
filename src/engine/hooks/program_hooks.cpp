#include "engine/hooks/program_hooks.hpp"

#include "engine/hooks/call_end_hooks.hpp"
#include "engine/memory/caller_memory.hpp"
#include "engine/session/services.hpp"
#include "engine/session_start.hpp"
#include "engine/webhooks/webhooks.hpp"
#include "app/app_state.hpp"
#include "base/log.hpp"
#include "providers/hub.hpp"

namespace corvane::engine {

namespace {

constexpr char kModule[] = "engine/hooks";

// The runtime of the state's engine services, or none (logged) before the
// engine is installed or without the provider hub.
runtime::Runtime* services_runtime(const AppState& state, std::string_view step) {
  auto services = engine_services(state);
  if (!services || !services->env.rt || !state.providers) {
    log::error(kModule, "{}: serviciile motorului nu sunt instalate", step);
    return nullptr;
  }
  return services->env.rt;
}

boost::asio::awaitable<std::optional<std::string>> pre_call_fetch(std::shared_ptr<AppState> app,
                                                                  AgentWebhooks webhooks,
                                                                  std::optional<std::string> agent_id,
                                                                  std::optional<std::string> from_number) {
  runtime::Runtime* rt = app ? services_runtime(*app, "webhook înainte de apel") : nullptr;
  if (!rt) co_return std::nullopt;
  co_return co_await pre_call_context_fetch(*rt, app->providers->http(), app->vault, webhooks, std::move(agent_id),
                                            std::move(from_number));
}

Result<std::optional<CallerMemoryPrompt>> caller_memory_load(AppState& app, const CallerMemoryQuery& q) {
  auto entries = db_caller_memory_recent_calls(*app.db, q.settings, q.agent_id, q.caller_number, q.source, q.call_id,
                                               q.now_ms);
  if (!entries) return std::move(entries).error();
  if (entries.value().empty()) return std::optional<CallerMemoryPrompt>();
  CallerMemoryBlock block = caller_memory_block(entries.value(), q.now_ms, q.language);
  if (block.text.empty()) return std::optional<CallerMemoryPrompt>();
  CallerMemoryPrompt prompt;
  prompt.heading = caller_memory_heading(block.ids.size());
  prompt.block = std::move(block.text);
  prompt.call_ids = std::move(block.ids);
  prompt.calls = std::move(entries).value();
  return std::optional<CallerMemoryPrompt>(std::move(prompt));
}

boost::asio::awaitable<void> post_call_deliver(AppState& state, const CallRecord& call, const AgentInput& agent,
                                               bool test) {
  runtime::Runtime* rt = services_runtime(state, "webhook după apel");
  if (!rt) co_return;
  co_await post_call_webhook_deliver(*rt, state.providers->http(), state.vault, *state.db, call, agent.webhooks,
                                     agent.privacy.no_personal_data, test);
}

}  // namespace

void engine_program_hooks_install() {
  session_pre_call_fetch_install(&pre_call_fetch);
  session_caller_memory_install(&caller_memory_load);
  call_end_hooks_edit([](CallEndHooks& h) { h.post_call_webhook_deliver = &post_call_deliver; });
}

}  // namespace corvane::engine
