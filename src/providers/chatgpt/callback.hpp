#pragma once
// The loopback HTTP server behind the sign-in's redirect address
// (http://127.0.0.1:PORT/auth/callback): one GET per connection, an answer
// page in the interface language, the `state` checked, and the first real
// callback handed to the waiting task. It lives as long as one attempt.
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/ip/tcp.hpp>

#include "base/app_error.hpp"
#include "providers/chatgpt/exchange.hpp"
#include "runtime/clock.hpp"

namespace corvane::chatgpt {

inline constexpr std::size_t kCallbackConnectionsMax = 64;

// What one connection yields: the callback's values, a failure that ends
// the attempt, or nothing (the server keeps waiting).
struct CallbackIgnored {};
using CallbackOutcome = std::variant<CallbackParams, AppError, CallbackIgnored>;

// Serves `listener` until a connection yields values or a failure; closes
// the listener and drops every open connection before it returns. At most
// 64 connections at once: a new one closes the oldest still reading.
Async<std::variant<CallbackParams, AppError>> chatgpt_callback_server(
    std::shared_ptr<boost::asio::ip::tcp::acceptor> listener, std::string expected_state, runtime::Clock& clock);

// One connection: the head within 20 s (on `clock`), the answer, the outcome.
Async<CallbackOutcome> chatgpt_callback_handle(std::shared_ptr<boost::asio::ip::tcp::socket> socket,
                                               std::string expected_state, runtime::Clock& clock);

}  // namespace corvane::chatgpt
