#pragma once
// The monitor socket: GET /local/monitor?token=… upgrades to a websocket
// that carries one live call to a listener: a "ready" text message, then
// every stereo frame of the call as a binary message, then an "ended" text
// message and a close frame. A token that is unknown, spent or expired gets
// HTTP 401 and no upgrade.
//
// A route handler: whatever server accepted the connection and read the
// request hands both over.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "engine/monitor/monitor.hpp"

namespace corvane::server {

inline constexpr const char* kMonitorPath = "/local/monitor";

// The body of the 401 answer (the same in every language).
extern const char* const kMonitorTokenRefused;

// The text messages of the socket.
std::string monitor_ready_text(const std::string& call_id);
std::string monitor_ended_text(CallStatus status);

// Redeems the request's `token` and, when it is good, upgrades the
// connection and runs the socket until the call ends, the listener closes
// or the connection fails. The stream's executor must be a strand (or a
// one-thread context): the socket's reader and writer share it.
boost::asio::awaitable<void> local_monitor_upgrade(boost::beast::tcp_stream stream,
                                                   boost::beast::http::request<boost::beast::http::string_body> request,
                                                   engine::CallMonitor& monitor);

}  // namespace corvane::server
