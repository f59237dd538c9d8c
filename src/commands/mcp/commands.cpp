// The MCP server commands of the interface. Each runs as a task of the
// runtime; its database and vault steps go to the blocking pool, its session
// work to the MCP service.
#include <chrono>

#include "db/mcp_servers.hpp"
#include "db/transaction.hpp"
#include "app/app_state.hpp"
#include "app/commands/async_command.hpp"
#include "app/events.hpp"
#include "mcp/registry.hpp"
#include "mcp/errors.hpp"
#include "models/mcp/schema.hpp"
#include "mcp/service.hpp"
#include "mcp/store.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using commands::AsyncCommandRegistration;

McpLiveStatus live_status_of(const AppState& state) {
  return [registry = state.mcp](const std::string& id) -> std::optional<McpServerStatus> {
    if (!registry || !named_registry_get(*registry, id)) return std::nullopt;
    return registry->status_get(id);
  };
}

McpLiveTools live_tools_of(const AppState& state) {
  return [registry = state.mcp](const std::string& id) -> std::optional<std::vector<McpToolInfo>> {
    McpEntryHandle entry = registry ? named_registry_get(*registry, id) : nullptr;
    if (!entry) return std::nullopt;
    auto g = entry->tools_mu.lock();
    if (!g) return std::nullopt;
    return entry->tools;
  };
}

asio::awaitable<Result<McpServerView>> view_read(App& app, runtime::Runtime& rt, const std::string& id) {
  co_return co_await rt.spawn_blocking([&]() -> Result<McpServerView> {
    AppState& state = *app.state;
    return mcp_server_view_read(*state.db, id, live_status_of(state), live_tools_of(state));
  });
}

asio::awaitable<void> disconnect(App& app, const std::string& id) {
  if (app.state->mcp) co_await mcp_server_disconnect(app.state->mcp, id);
}

// Every stored server, oldest first, with its live status and tools and the
// agents that link it.
const AsyncCommandRegistration reg_list{
    "mcp_server_list",
    [](App app, runtime::Runtime& rt) -> asio::awaitable<Result<std::vector<McpServerView>>> {
      auto op = rt.spawn_blocking([&]() -> Result<std::vector<McpServerView>> {
        AppState& state = *app.state;
        const McpLiveStatus live = live_status_of(state);
        const McpLiveTools tools = live_tools_of(state);
        return db::with_db(*state.db, [&](db::Connection& conn) -> Result<std::vector<McpServerView>> {
          CV_TRY(rows, db::mcp_server_rows(conn));
          CV_TRY(uses, db::mcp_server_uses(conn));
          std::vector<McpServerView> views;
          views.reserve(rows.size());
          for (const auto& row : rows) views.push_back(mcp_server_view(live(row.id), tools(row.id), row, uses));
          return views;
        });
      });
      co_return co_await std::move(op);
    }};

// Creates (no id) or edits one server. A changed or turned-off server loses
// its session; the answer is the view read again after that.
const AsyncCommandRegistration reg_save{
    "mcp_server_save",
    [](App app, runtime::Runtime& rt, std::optional<std::string> id, McpServerConfig input,
       std::optional<bool> confirm_command) -> asio::awaitable<Result<McpServerView>> {
      auto op = rt.spawn_blocking([&]() -> Result<McpSaveResult> {
        AppState& state = *app.state;
        auto saved = mcp_server_persist(*state.db, state.vault, id, std::move(input),
                                        confirm_command.value_or(false), live_status_of(state));
        // Even a failed save may have written secrets or the row.
        if (state.mcp) mcp_server_rows_changed(*state.mcp);
        return saved;
      });
      Result<McpSaveResult> saved = co_await std::move(op);
      if (!saved) co_return saved.error();
      const std::string server_id = saved.value().view.id;
      if (saved.value().changed || !saved.value().view.enabled) co_await disconnect(app, server_id);
      events_emit_data_changed(app, DataEntity::mcp, server_id);
      co_return co_await view_read(app, rt, server_id);
    }};

// Removes a server everywhere: its session, then its row and every agent's
// link to it in one transaction, then its vault secrets, then its live
// entry. A vault failure stops there, before the announcements.
const AsyncCommandRegistration reg_delete{
    "mcp_server_delete", [](App app, runtime::Runtime& rt, std::string id) -> asio::awaitable<Status> {
      auto found = co_await rt.spawn_blocking([&] { return db::db_mcp_server_get_locked_str(*app.state->db, id); });
      if (!found) co_return found.error();
      co_await disconnect(app, id);
      auto op = rt.spawn_blocking([&]() -> Status {
        AppState& state = *app.state;
        std::vector<std::string> agents;
        CV_TRY(stored, db::with_transaction(*state.db, [&](db::Connection& conn) -> Result<McpServerConfig> {
                 CV_TRY(row, db::mcp_server_get(conn, id));
                 CV_TRY(unlinked, db::mcp_server_delete_unlink(conn, id));
                 agents = std::move(unlinked);
                 return std::move(row.config);
               }));
        if (state.mcp) mcp_server_rows_changed(*state.mcp);
        CV_CHECK(mcp_server_secrets_delete(state.vault, id, stored));
        if (state.mcp) mcp_entry_remove(*state.mcp, id);
        events_emit_data_changed(app, DataEntity::mcp, id);
        if (!agents.empty()) events_emit_data_changed(app, DataEntity::agents, std::nullopt);
        return {};
      });
      co_return co_await std::move(op);
    }};

// Connects the server anew, past any pause after a failure, and lists its
// tools again.
const AsyncCommandRegistration reg_refresh{
    "mcp_server_refresh",
    [](App app, runtime::Runtime& rt, std::string id) -> asio::awaitable<Result<McpServerView>> {
      if (!app.state->mcp) co_return app_error_coming_soon("MCP");
      co_await disconnect(app, id);
      auto listed = co_await mcp_server_refresh_tools(app.state->mcp, id, true);
      if (!listed) co_return listed.error();
      events_emit_data_changed(app, DataEntity::mcp, id);
      co_return co_await view_read(app, rt, id);
    }};

McpTestResult test_failed(const AppError& error, runtime::Clock& clock, runtime::TimePoint start) {
  return mcp_test_failure_result(start, clock.now(), error.message, error.code);
}

// What the edit form would reach: the stored server's prefix when it is
// one, else the prefix it would get; its secrets filled in from the vault.
struct TestTarget {
  std::string prefix;
  Result<McpResolvedConfig> resolved;
};

// Tries a configuration (saved or not) on a session of its own, closed
// before the answer; stores nothing and leaves the live servers alone.
const AsyncCommandRegistration reg_test{
    "mcp_server_test",
    [](App app, runtime::Runtime& rt, std::optional<std::string> id, McpServerConfig input,
       std::optional<bool> confirm_command) -> asio::awaitable<Result<McpTestResult>> {
      runtime::Clock& clock = rt.clock();
      runtime::TimePoint start;
      auto prepared = co_await rt.spawn_blocking([&]() -> Result<TestTarget> {
        AppState& state = *app.state;
        CV_TRY(config, mcp_server_validate(std::move(input)));
        std::optional<db::McpServerRow> stored;
        if (id) {
          CV_TRY(row, db::db_mcp_server_get_locked(*state.db, *id));
          stored = std::move(row);
        }
        bool unconfirmed = false;
        if (stored) {
          CV_TRY(listed, mcp_server_unconfirmed(*state.db, *id));
          unconfirmed = listed;
        }
        const McpServerConfig* earlier = stored && !unconfirmed ? &stored->config : nullptr;
        if (!confirm_command.value_or(false) && mcp_command_needs_confirmation(earlier, config))
          return mcp_confirm_command_text(config);
        start = clock.now();
        std::string prefix;
        if (stored) {
          prefix = stored->prefix;
        } else {
          CV_TRY(rows, db::with_db(*state.db, [](db::Connection& conn) { return db::mcp_server_rows(conn); }));
          std::vector<std::string> taken;
          for (const auto& row : rows) taken.push_back(row.prefix);
          prefix = mcp_server_prefix(config.name, taken);
        }
        return TestTarget{std::move(prefix), mcp_resolve_secrets(state.vault, id, config)};
      });
      if (!prepared) co_return prepared.error();
      TestTarget& target = prepared.value();
      if (!target.resolved)
        co_return test_failed(app_error_with_message(codes::missing_key, target.resolved.error().message), clock,
                              start);
      const McpTransport transport = target.resolved.value().transport;
      auto connected = co_await mcp_connect(rt, std::move(target.resolved).value(), mcp_connect_limit(transport), {});
      if (!connected) co_return test_failed(connected.error(), clock, start);
      McpHandle conn = std::make_shared<McpConnection>(std::move(connected).value());
      auto listed = co_await mcp_fetch_tool_list(conn, target.prefix);
      co_await mcp_session_close(conn);
      if (!listed) co_return test_failed(listed.error(), clock, start);
      McpTestResult out;
      out.ok = true;
      out.elapsed_ms = static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
      out.tools = std::move(listed).value();
      out.server_name = conn->server_name;
      out.protocol = conn->protocol;
      out.transport_used = conn->transport_used;
      co_return out;
    }};

}  // namespace
}  // namespace corvane
