// The MCP server commands of the interface. Each runs as a task of the
// runtime; its database and vault steps go to the blocking pool.
#include "db/mcp_servers.hpp"
#include "lib/app_state.hpp"
#include "lib/commands/async_command.hpp"
#include "lib/events.hpp"
#include "lib/mcp_registry.hpp"
#include "mcp/store.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

using commands::AsyncCommandRegistration;

McpLiveStatus live_status_of(const AppState& state) {
  return [registry = state.mcp](const std::string& id) -> std::optional<McpServerStatus> {
    if (!registry) return std::nullopt;
    return registry->status_get(id);
  };
}

// Creates (no id) or edits one server and answers its view, read again
// after the change was announced.
const AsyncCommandRegistration reg_save{
    "mcp_server_save",
    [](App app, runtime::Runtime& rt, std::optional<std::string> id, McpServerConfig input,
       std::optional<bool> confirm_command) -> boost::asio::awaitable<Result<McpServerView>> {
      auto op = rt.spawn_blocking([&]() -> Result<McpServerView> {
        AppState& state = *app.state;
        const McpLiveStatus live = live_status_of(state);
        CV_TRY(saved, mcp_server_persist(*state.db, state.vault, id, std::move(input),
                                         confirm_command.value_or(false), live));
        events_emit_data_changed(app, DataEntity::mcp, saved.view.id);
        return mcp_server_view_read(*state.db, saved.view.id, live);
      });
      co_return co_await std::move(op);
    }};

}  // namespace
}  // namespace corvane
