#pragma once
// Pieces shared by the speech-to-text clients that talk over websockets:
// the connection options made from the provider HTTP client's settings,
// white space made uniform in a transcript, the I/O context of the running
// task, and the vocabulary terms' weight.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "models/agent/advanced.hpp"
#include "providers/transport_types.hpp"
#include "providers/ws/client.hpp"

namespace boost::asio {
class io_context;
}

namespace corvane::speech {

// Options for a websocket to `url`: the HTTP client's clock and host-name
// overrides, `headers`, the connect limit, and for wss:// the shared TLS
// configuration (the system's roots, plus the client's extra trust anchor
// when it has one). The TLS library refusing is the error (`internal`).
Result<WsConnectOptions> provider_ws_options(const ProviderHttp& http, std::string_view url,
                                             std::vector<HttpHeader> headers = {},
                                             runtime::Duration connect_timeout = std::chrono::seconds(10));

// Why `url` can't be a websocket address (its scheme is neither ws nor
// wss, it has no usable host, ...); nothing when it can.
std::optional<std::string> ws_address_problem(std::string_view url);
// True for a wss:// address, and for a ws:// one whose host is a loopback
// address or "localhost": audio never goes in clear to another host.
bool ws_address_private_or_secure(std::string_view url);

// A term's weight: an absent boost is the neutral 1.0.
float term_boost(const SttTerm& term);

// The I/O context the calling task runs on.
boost::asio::awaitable<boost::asio::io_context*> current_io();

}  // namespace corvane::speech
