#pragma once
// The MCP service: at most one live session per stored server, opened when
// something needs it (a tool call, the warm-up at call start, the refresh
// command, a server's own announcement of new tools) and reused while the
// server's configuration stays the same. It keeps each server's status
// (announced as `mcp:status`), its tools as last listed, and the pause after
// failed connections. The registry (mcp/registry.hpp) holds the entries;
// this is the work done on them.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/mcp_servers.hpp"
#include "mcp/context.hpp"
#include "mcp/registry.hpp"
#include "base/result.hpp"
#include "mcp/session.hpp"
#include "mcp/store.hpp"

namespace corvane {

// A usable session of one server, shared by everyone calling it.
using McpHandle = std::shared_ptr<McpConnection>;

// A stored server as the keeper last read it, kept in its entry so that a
// reuse needs no trip to the blocking pool: the row (without its tool
// list), the configuration with its secrets when the server is turned on,
// and that configuration's fingerprint.
struct McpKnownConfig {
  db::McpServerRow row;
  std::optional<McpResolvedConfig> resolved;  // none when turned off
  std::string fingerprint;
  std::uint64_t epoch = 0;  // the registry's rows_epoch() before the read
};

// One complete tool listing, all pages together.
inline constexpr auto kMcpToolListLimit = std::chrono::seconds(15);
// Closing every session at exit, all at once.
inline constexpr auto kMcpCloseAllLimit = std::chrono::seconds(5);

// 60 s for a local command, 15 s over the network.
std::chrono::seconds mcp_connect_limit(McpTransport transport);
// The pause after a failed connect, given the failures in a row before it:
// 1, 2, 4, 8, 16, 32 s, then 60 s.
std::chrono::seconds mcp_retry_pause(std::uint32_t failures_before);
// Milliseconds since 1970 on the runtime's calendar clock; 0 before 1970.
std::int64_t mcp_since_now(runtime::Clock& clock);

// Stores the status in the entry and announces it with the number of
// cached tools. Never fails.
void mcp_server_state_update(McpRegistry& registry, const std::string& id, McpServerEntry& entry,
                             McpServerStatus status);

// The server's session: the live one when its configuration is unchanged
// and it still carries requests, else a new connection (unless the pause
// after a failure holds, which `force` skips). Records every outcome in the
// server's status.
boost::asio::awaitable<Result<McpHandle>> mcp_session_ensure(std::shared_ptr<McpRegistry> registry, std::string id,
                                                             bool force);
// Every tool of the server within kMcpToolListLimit, as offered to agents.
boost::asio::awaitable<Result<std::vector<McpToolInfo>>> mcp_fetch_tool_list(McpHandle handle, std::string prefix);
// The listing, then kept in the entry and stored with the row (a refused
// write only warns).
boost::asio::awaitable<Result<std::vector<McpToolInfo>>> mcp_list_tools(std::shared_ptr<McpRegistry> registry,
                                                                        db::McpServerRow row, McpHandle handle);
// Closes and forgets the server's session, pause and cached tools, and
// reports `idle`. A server without an entry is left alone.
boost::asio::awaitable<void> mcp_server_disconnect(std::shared_ptr<McpRegistry> registry, std::string id);
// The session (opened or reused), the tools listed again and the status
// announced once more with their number.
boost::asio::awaitable<Result<std::vector<McpToolInfo>>> mcp_server_refresh_tools(
    std::shared_ptr<McpRegistry> registry, std::string id, bool force);
// What a server's announcement of new tools starts.
boost::asio::awaitable<void> mcp_tools_changed_task(std::shared_ptr<McpRegistry> registry, std::string id);
// What a call whose tool set took tools from the server starts: the
// session opened before the first tool call needs it.
boost::asio::awaitable<void> mcp_session_warmup_task(std::shared_ptr<McpRegistry> registry, std::string id);
// Closes every session together, within kMcpCloseAllLimit.
boost::asio::awaitable<void> mcp_close_all(std::shared_ptr<McpRegistry> registry);

// The service on a runtime: its sessions run there, every status goes to
// the listener (the registry holds it), and live calls and after-call runs
// get its tool caller. A context without a registry is left alone.
void mcp_service_install(McpContext& ctx, runtime::Runtime& rt, McpRegistry::StatusListener status_listener);
// The exit step: every live session closed before the process ends.
void mcp_shutdown_blocking(McpContext& ctx);

}  // namespace corvane
