#pragma once
// A live MCP client session on any transport: the handshake across the
// protocol's eras (2026-07-28 discovery, else the older `initialize`), the
// tool list over all its pages, tool calls, and the watch that reports a
// changed tool list. The transport below is a MessageChannel: a child's
// pipes (mcp/stdio.hpp) or HTTP.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "base/result.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/store.hpp"
#include "models/enums.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

using McpToolsChangedFn = std::function<void()>;

inline constexpr std::string_view kMcpModernVersion = "2026-07-28";
inline constexpr std::string_view kMcpLegacyOffered = "2025-11-25";
// How long the discovery request may stay unanswered before the server is
// taken for an older one.
inline constexpr auto kMcpHandshakeWait = std::chrono::seconds(10);

struct McpHandshake {
  std::string protocol;
  std::optional<std::string> server_name;
  json::Value capabilities = json::Value::object();
  bool modern = false;
};

enum class McpProbe {
  discover_first,   // `server/discover`, then `initialize` if the server is older
  initialize_only,  // an older server met before (it quit on the discovery)
  // Streamable HTTP: `server/discover`, then `initialize` only when the
  // answer's status (400, 404, 405) or a non-modern JSON-RPC error says the
  // server is older; a silence is an outage there, not an older server.
  discover_over_http,
};

// The protocol era a server answered with on an earlier connect with the
// same configuration, when known.
enum class McpEra : std::uint8_t { unknown, modern, legacy };

struct McpHandshakeOutcome {
  RpcResult<McpHandshake> result;
  // The channel closed while the discovery request was pending: an older
  // server that accepts nothing before `initialize` may be started again.
  bool closed_on_probe = false;
};

// Runs the handshake on `session` until `deadline`. A server `known` to be
// of the older era is asked `initialize` first, and probed only when it
// refuses that with a JSON-RPC error.
boost::asio::awaitable<McpHandshakeOutcome> mcp_handshake(JsonRpcSession& session, runtime::TimePoint deadline,
                                                          McpProbe probe, McpEra known = McpEra::unknown);

class McpConnection {
 public:
  McpConnection() = default;
  McpConnection(McpConnection&&) noexcept = default;
  McpConnection& operator=(McpConnection&&) noexcept;
  McpConnection(const McpConnection&) = delete;
  McpConnection& operator=(const McpConnection&) = delete;
  // Dropping the connection ends its transport (a child is killed).
  ~McpConnection();

  std::optional<std::string> protocol;
  std::optional<std::string> server_name;
  McpTransport transport_used = McpTransport::stdio;
  // What the failures of its requests name the server by: the configured
  // address, or the command of a child.
  std::string address;
  std::shared_ptr<JsonRpcSession> session;
  std::shared_ptr<platform::ProcessOutput> stderr_buffer;  // stdio only
  pid_t child_group = 0;                                   // stdio only
  bool modern = false;
  json::Value capabilities = json::Value::object();
  std::optional<runtime::JoinHandle<void>> watch;

 private:
  void drop();
};

// The connection over a completed handshake; starts the watch of a modern
// server that announces tool-list changes. Every era's announcement calls
// `on_tools_changed`.
McpConnection mcp_connection_new(std::shared_ptr<JsonRpcSession> session, const McpHandshake& handshake,
                                 McpTransport transport_used, std::shared_ptr<platform::ProcessOutput> stderr_buffer,
                                 McpToolsChangedFn on_tools_changed);

// True when `version` is not older than 2026-07-28.
bool mcp_version_is_modern(std::string_view version);

// Opens a session to one server within `deadline`; `known` is the era the
// server answered with before (see mcp_handshake). Coroutine arguments are
// taken by value here: a task may start after the caller's temporaries are gone.
boost::asio::awaitable<Result<McpConnection>> mcp_connect(runtime::Runtime& rt, McpResolvedConfig config,
                                                          std::chrono::seconds deadline,
                                                          McpToolsChangedFn on_tools_changed,
                                                          McpEra known = McpEra::unknown);

// A request on the connection, with the modern era's `_meta` when it applies.
boost::asio::awaitable<RpcResult<json::Value>> mcp_request(McpConnection& conn, std::string method, json::Value params,
                                                           runtime::TimePoint deadline);

// Every tool of the server, page after page, as the server wrote them.
boost::asio::awaitable<RpcResult<std::vector<json::Value>>> mcp_tools_list(McpConnection& conn,
                                                                           runtime::TimePoint deadline);

// The tools/call result as the server wrote it.
boost::asio::awaitable<RpcResult<json::Value>> mcp_tools_call(McpConnection& conn, std::string name,
                                                              json::Value arguments, runtime::TimePoint deadline);

// Subscribes to tool-list changes and waits until the subscription ends.
boost::asio::awaitable<void> mcp_tool_list_watch(std::shared_ptr<JsonRpcSession> session);

}  // namespace corvane
