/*
 * Connects the call hooks to the work behind them: fetching context before a call, loading what is
 * remembered of the caller, and delivering the webhook afterwards. The two webhook operations
 * first need a runtime and a provider hub, and do nothing but log when either is absent. The
 * memory loader needs only the database.
 */
#include "engine/hooks/program_hooks.hpp"

#include "engine/context.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "engine/memory/caller_memory.hpp"
#include "engine/session/services.hpp"
#include "engine/session_start.hpp"
#include "engine/webhooks/webhooks.hpp"
#include "base/log.hpp"
#include "providers/hub.hpp"

namespace corvane::engine {

namespace {

constexpr char kModule[] = "engine/hooks";

// The runtime of the context's engine services, or none (logged) before the
// engine is installed or without the provider hub.
runtime::Runtime* services_runtime(const EngineContext& context, std::string_view step) {
  // Checks the hub as well as the runtime, so a caller that gets a pointer back can go on to use
  // the hub's HTTP client.
  auto services = engine_services(context);
  if (!services || !services->env.rt || !context.providers()) {
    log::error(kModule, "{}: serviciile motorului nu sunt instalate", step);
    return nullptr;
  }
  return services->env.rt;
}

// The parameters are taken by value because the coroutine outlives the call expression; the shared
// context also keeps the vault reachable while the fetch is suspended. A null context gives an
// empty result without a log line.
boost::asio::awaitable<std::optional<std::string>> pre_call_fetch(std::shared_ptr<EngineContext> context,
                                                                  AgentWebhooks webhooks,
                                                                  std::optional<std::string> agent_id,
                                                                  std::optional<std::string> from_number) {
  runtime::Runtime* rt = context ? services_runtime(*context, "webhook înainte de apel") : nullptr;
  if (!rt) co_return std::nullopt;
  const std::shared_ptr<ProviderHub> hub = context->providers();
  co_return co_await pre_call_context_fetch(*rt, hub->http(), context->vault(), webhooks, std::move(agent_id),
                                            std::move(from_number));
}

// Has three outcomes: the database error, an empty optional when there are no earlier calls or
// they yield no text, or a filled prompt. A caller can thus tell a failed read from a caller with
// no history.
Result<std::optional<CallerMemoryPrompt>> caller_memory_load(EngineContext& context, const CallerMemoryQuery& q) {
  auto entries = db_caller_memory_recent_calls(*context.db(), q.settings, q.agent_id, q.caller_number, q.source,
                                               q.call_id, q.now_ms);
  if (!entries) return std::move(entries).error();
  if (entries.value().empty()) return std::optional<CallerMemoryPrompt>();
  CallerMemoryBlock block = caller_memory_block(entries.value(), q.now_ms, q.language);
  if (block.text.empty()) return std::optional<CallerMemoryPrompt>();
  CallerMemoryPrompt prompt;
  prompt.heading = caller_memory_heading(block.ids.size());
  prompt.block = std::move(block.text);
  prompt.call_ids = std::move(block.ids);
  // The entries are moved out last, once the block has been built from them.
  prompt.calls = std::move(entries).value();
  return std::optional<CallerMemoryPrompt>(std::move(prompt));
}

boost::asio::awaitable<void> post_call_deliver(EngineContext& context, const CallRecord& call,
                                               const AgentInput& agent, bool test) {
  runtime::Runtime* rt = services_runtime(context, "webhook după apel");
  if (!rt) co_return;
  // Local shared pointers hold the hub and the database lock until the delivery ends, even if the
  // context replaces its own meanwhile.
  const std::shared_ptr<ProviderHub> hub = context.providers();
  const std::shared_ptr<db::DbLock> db = context.db();
  co_await post_call_webhook_deliver(*rt, hub->http(), context.vault(), *db, call, agent.webhooks,
                                     agent.privacy.no_personal_data, test);
}

}  // namespace

void engine_program_hooks_install() {
  session_pre_call_fetch_install(&pre_call_fetch);
  session_caller_memory_install(&caller_memory_load);
  // Only this one member is set, so the alert operations and whatever else is already in the table
  // stay as they are.
  call_end_hooks_edit([](CallEndHooks& h) { h.post_call_webhook_deliver = &post_call_deliver; });
}

}  // namespace corvane::engine
