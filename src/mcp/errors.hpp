#pragma once
// What the MCP client shares around a session: closing it within a bound,
// telling whether it still carries requests, turning a protocol failure
// into an error record with a stable code and a sentence in the interface
// language, and the short forms of a server address and a command line.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/session.hpp"
#include "providers/http/error.hpp"

namespace corvane {

// How long a closing session may take before it is dropped anyway.
inline constexpr auto kMcpCloseLimit = std::chrono::seconds(3);

// Asks the server to stop (a child's standard input is closed), waits for
// its end at most kMcpCloseLimit (a warning when it overruns), then drops
// the connection, which kills what is left of a child. Never fails.
boost::asio::awaitable<void> mcp_session_close(McpConnection conn);
// The same for a session others may still hold: their requests end with the
// transport, and the connection itself stays whole for them.
boost::asio::awaitable<void> mcp_session_close(std::shared_ptr<McpConnection> conn);
// True when the session can no longer carry requests.
bool mcp_session_closed(const McpConnection& conn);
// True when it ended because the server no longer knew it (HTTP 404 to its
// session id): a new session may carry what failed on it.
bool mcp_session_lost(const McpConnection& conn);
// The server's refusal when the session ended because the server refused
// it (its answer to `notifications/initialized` was outside 2xx), with the
// instant it ended.
struct McpSessionRefusal {
  McpError error;
  runtime::TimePoint at;
};
std::optional<McpSessionRefusal> mcp_session_refused(const McpConnection& conn);

// The error's text, then each cause not already in it, after ": ".
std::string error_with_sources_text(const McpError& error);

// The classification itself: the first rule whose words occur in the text
// or the description decides the code and the sentence.
AppError mcp_connect_error_text(std::string_view text, std::string_view description, std::string_view address,
                                bool auth_required);
AppError mcp_error_classify(const McpError& error, std::string_view address, bool auth_required);
// A failure of the HTTP client itself (no answer came), for `address`.
AppError mcp_error_classify_c(const HttpError& error, std::string_view address, bool auth_required);
// A failed request on an open session (tool listing, tool calls) to the
// server at `address` (the connection's).
AppError mcp_request_error_classify(const McpError& error, std::string_view address, bool auth_required);
// A failed opening of a session to `address`.
AppError mcp_connect_error_classify(const McpError& error, std::string_view address, bool auth_required);

// "host" or "host:port" of a URL; the text itself when it is none.
std::string mcp_server_address_label(std::string_view address);

// The trimmed command and its arguments, separated by blanks; a part that is
// empty or holds white space goes between double quotes.
std::string command_line_text(std::string_view command, const std::vector<std::string>& args);

}  // namespace corvane
