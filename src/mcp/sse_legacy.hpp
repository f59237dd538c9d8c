#pragma once
// The older MCP transport over HTTP: one long GET carrying server-sent
// events, whose first `endpoint` event names the address every message of
// ours is POSTed to; the server's messages all come back as events on the
// GET. Used for `sse` servers and as the fallback of Streamable HTTP.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/session.hpp"
#include "mcp/store.hpp"
#include "providers/http/client.hpp"
#include "providers/sse.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

// How long one POST of a message may take.
inline constexpr auto kMcpSsePostLimit = std::chrono::seconds(30);

// Same scheme, host and port (a missing port counts as the scheme's default).
bool url_same_origin(std::string_view a, std::string_view b);

struct McpLegacySse {
  std::shared_ptr<JsonRpcSession> session;
  McpHandshake handshake;
};

// Opens the event stream of `url` with `headers`, waits for its endpoint and
// runs the handshake over it, all before `deadline` (an overrun is a
// `timeout` error record whose text the caller writes).
boost::asio::awaitable<Result<McpLegacySse>> mcp_sse_legacy_connect(runtime::Runtime& rt, std::string url,
                                                                    std::vector<HttpHeader> headers,
                                                                    runtime::TimePoint deadline);

// Connects an `sse` server (and the fallback of `http`) within `deadline`:
// the configured headers, then `Authorization: Bearer …` when set.
boost::asio::awaitable<Result<McpConnection>> mcp_connect_legacy_sse(runtime::Runtime& rt,
                                                                     std::chrono::seconds deadline,
                                                                     McpResolvedConfig config,
                                                                     McpToolsChangedFn on_tools_changed);
// The same thing under the name the connection code knows it by.
inline boost::asio::awaitable<Result<McpConnection>> mcp_sse_connect_timed(runtime::Runtime& rt,
                                                                           std::chrono::seconds deadline,
                                                                           McpResolvedConfig config,
                                                                           McpToolsChangedFn on_tools_changed) {
  return mcp_connect_legacy_sse(rt, deadline, std::move(config), std::move(on_tools_changed));
}

// What the stream's reader and the POSTs share.
struct McpSseLink {
  runtime::Runtime& rt;
  HttpClient client;
  std::string endpoint;
  std::vector<HttpHeader> headers;
  std::mutex mu;
  runtime::Sender<ChannelItem> in;  // guarded by mu
  // The requests whose callers wait, and whether each one's POST began.
  McpRequestsGoingOut requests;
  void deliver(ChannelItem item) {
    std::lock_guard lock(mu);
    in.try_send(std::move(item));
  }
};

// Reads the event stream until it ends, handing every `message` event (or
// one without a name) on as a message; others are ignored, data that is no
// JSON-RPC message is warned about and skipped.
boost::asio::awaitable<void> mcp_sse_legacy_receive(std::shared_ptr<McpSseLink> link, HttpResponse stream,
                                                    SseDecoder decoder);
// POSTs one message; a request whose POST fails gets a -32603 answer.
boost::asio::awaitable<void> mcp_sse_legacy_send(std::shared_ptr<McpSseLink> link, std::string message);

}  // namespace corvane
