#pragma once
// Remote MCP servers over Streamable HTTP: each message of ours is its own
// POST to the server's one address, answered as JSON or as a stream of
// server-sent events. Both protocol eras ride on it: the 2026-07-28 one with
// its per-request headers (version, method, name, mirrored tool arguments)
// and no session, the older one with the session id from `initialize` sent
// back, the negotiated version header, the server's GET notification
// stream when it offers one, and a DELETE at close. A server that does not
// speak it is tried once more over the older HTTP+SSE transport.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_error.hpp"
#include "base/result.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/session.hpp"
#include "mcp/store.hpp"
#include "providers/http/client.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

inline constexpr std::string_view kMcpHttpAccept = "application/json, text/event-stream";

// The configured headers checked and trimmed: a name that is no HTTP token
// or a value holding a control character other than the tab is refused
// with `invalid_input`; of two equal names (any case) the later one stays.
Result<std::vector<HttpHeader>> mcp_header_map(const std::vector<std::pair<std::string, std::string>>& headers);

// The HTTP client of one connection: 10 s to connect, no redirects, the
// system's certificate store, limits on `clock`. Its kept-alive connections
// end with the connection's session.
Result<HttpClient> mcp_http_client_build(runtime::Clock& clock);

// "HTTP 404 Not Found": the status with its standard reason phrase.
std::string mcp_http_status_text(int status);

// A failure of the HTTP client as a transport error whose causes hold the
// words the classifier knows (the client's own texts are in the interface
// language).
McpError mcp_http_failure(const HttpError& error);

// A value for an MCP header: as it is when it is plain visible ASCII
// without edge blanks, else "=?base64?…?=" of its UTF-8 bytes.
std::string mcp_header_value_encode(std::string_view value);

// The answer's Content-Type in lower case; empty when missing or not
// visible ASCII.
std::string mcp_content_type_lower(const HttpResponse& response);

// The next item of a channel fed by transport tasks; its end once they are
// all done with it.
boost::asio::awaitable<ChannelItem> mcp_channel_next(runtime::Receiver<ChannelItem>& rx);

// "Serverul MCP {host} nu a răspuns în {s} s." for the two HTTP transports.
AppError mcp_remote_timeout_error(std::string_view url, std::chrono::seconds limit);

// The Streamable HTTP channel to `url` with `headers` (Authorization among
// them) on every request. An older-era session holds what it sends after
// `notifications/initialized` until that POST's status line, and no longer
// than `hold_limit`.
std::unique_ptr<MessageChannel> mcp_streamable_http_channel(runtime::Runtime& rt, HttpClient client, std::string url,
                                                            std::vector<HttpHeader> headers,
                                                            runtime::TimePoint hold_limit);

// Connects an `http` server within `deadline`, falling back to HTTP+SSE
// when the server does not speak Streamable HTTP.
boost::asio::awaitable<Result<McpConnection>> mcp_connect_http(runtime::Runtime& rt, std::chrono::seconds deadline,
                                                               McpResolvedConfig config,
                                                               McpToolsChangedFn on_tools_changed,
                                                               McpEra known = McpEra::unknown);

}  // namespace corvane
