// The agent editor's two after-call commands, `after_call_check` and
// `after_call_probe`, on the application's runtime and event sink.
#include <utility>

#include "engine/after_call/probe.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/events.hpp"

namespace corvane::engine {

namespace {

// Bundles what one run needs: the engine context made from the application's state, the runtime
// and the event sink. The runtime is kept as a bare address, so it has to outlive the run.
AfterCallServices services_of(const App& app, runtime::Runtime& rt) {
  return AfterCallServices{engine_context(app.state), &rt, events_sink(app)};
}

// The lambda captures nothing and takes `app` and `agent` by value, so both live in the coroutine
// frame until the awaited check ends.
const commands::AsyncCommandRegistration kCheckCommand{
    "after_call_check", [](App app, runtime::Runtime& rt, AgentInput agent) -> boost::asio::awaitable<Result<AfterCallCheck>> {
      co_return co_await after_call_check(services_of(app, rt), std::move(agent));
    }};

const commands::AsyncCommandRegistration kProbeCommand{
    "after_call_probe",
    [](App app, runtime::Runtime& rt,
       AfterCallProbeRequest request) -> boost::asio::awaitable<Result<after_call::AfterCallRunDetail>> {
      co_return co_await after_call_probe(services_of(app, rt), std::move(request));
    }};

}  // namespace

}  // namespace corvane::engine
