#pragma once
// Inside the provider transport (HTTP and websocket clients only): the
// address of a request, a deadline on the runtime clock that cancels the
// socket, and opening a plain or TLS connection. Pulls in Asio's networking
// and TLS headers, so it stays out of every public header.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "providers/http/client.hpp"

namespace corvane::http_detail {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using runtime::Duration;
using runtime::TimePoint;

// Where a request goes.
struct Target {
  bool tls = false;
  std::string host;         // decoded; an IPv6 address without brackets
  std::uint16_t port = 0;
  std::string host_header;  // host, with ":port" when not the scheme's default
  std::string resource;     // path and query ("/" when empty)
  bool host_is_ip = false;
};

// http/https (or ws/wss when `websocket`) URLs with a host. The error's
// description never names the address.
HttpResult<Target> parse_target(std::string_view url, bool websocket);

// Calls `on_fire` (on the task's executor) when `at` passes, unless
// disarmed first. Both happen on the same task's executor, so `on_fire` may
// touch the task's sockets. Destroying the deadline disarms it.
class Deadline {
 public:
  Deadline(runtime::Clock& clock, const asio::any_io_executor& ex, std::optional<TimePoint> at,
           std::function<void()> on_fire);
  ~Deadline() { disarm(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void disarm();
  bool fired() const { return st_ && st_->fired; }

 private:
  struct State {
    bool armed = true;
    bool done = false;
    bool fired = false;
    asio::cancellation_signal signal;
    std::function<void()> on_fire;
  };
  std::shared_ptr<State> st_;
};

// Stops a socket for good when its deadline passes: cancels what is pending
// and shuts both directions, so a read or write that a composed operation
// (TLS handshake, message read) starts after the cancel fails at once
// instead of waiting for bytes that never come.
void socket_abort(tcp::socket& socket);

// The earlier of two optional instants.
std::optional<TimePoint> earliest(std::optional<TimePoint> a, std::optional<TimePoint> b);

// One open connection with the bytes read past the last message.
struct Conn {
  std::unique_ptr<tcp::socket> plain;
  std::unique_ptr<ssl::stream<tcp::socket>> tls;
  boost::beast::flat_buffer buffer;
  TimePoint idle_since{};
  // The idle limit the server announced with its last answer, if any.
  std::optional<Duration> keep_alive;

  tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }
  // Nothing unread and not closed by the peer (checked without waiting).
  bool looks_alive();
};

struct ConnectSpec {
  runtime::Clock* clock = nullptr;
  Duration connect_timeout{};
  std::optional<TimePoint> overall;  // the request's own limit, if any
  const std::map<std::string, std::string, std::less<>>* resolve = nullptr;
  ssl::context* tls_context = nullptr;
};

// Resolves, connects and (for TLS) hands shakes with peer and host-name
// verification and SNI, within the connect limit.
asio::awaitable<HttpResult<std::unique_ptr<Conn>>> open_connection(const Target& target, ConnectSpec spec);

// A TLS client context with the system's roots, peer verification on, TLS
// 1.2 and 1.3, plus `extra_ca_pem` when given (without it, one context
// shared by every caller). Null with `error` set when the TLS library
// refuses.
std::shared_ptr<ssl::context> make_tls_context(std::string_view extra_ca_pem, std::string* error);

// The I/O context behind a task's executor.
asio::io_context& io_of(const asio::any_io_executor& ex);

}  // namespace corvane::http_detail
