#pragma once
// The websocket client of the live transcription providers: ws:// and
// wss:// (peer and host name verified, SNI sent), extra upgrade headers, a
// limit on connecting and the handshake, and the open connection split in
// a read half and a write half that two tasks may use at the same time.
// Pings from the peer are answered by the client itself and also handed to
// the reader, as are pongs; a close from the peer is answered and handed
// over, after which the reader ends.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "providers/http/client.hpp"
#include "providers/http/error.hpp"
#include "runtime/clock.hpp"

namespace corvane {

// A TLS client configuration for secure websockets (shared, immutable).
struct WsTlsConfig;
using WsTlsConfigRef = std::shared_ptr<const WsTlsConfig>;

// A fresh configuration trusting the system's roots, TLS 1.2 and 1.3. The
// TLS library refusing gives `internal` "TLS: {library text}".
Result<WsTlsConfigRef> ws_tls_client_config();
// The same trusting also `extra_ca_pem` (tests only).
Result<WsTlsConfigRef> ws_tls_client_config_with(std::string_view extra_ca_pem);

struct WsConnectOptions {
  std::vector<HttpHeader> headers;  // sent with the upgrade request
  runtime::Duration connect_timeout = std::chrono::seconds(10);  // connecting and the handshake
  WsTlsConfigRef tls;                // needed for wss://
  runtime::Clock* clock = nullptr;   // nullptr: the system clock
  std::map<std::string, std::string, std::less<>> resolve;  // tests: host name -> address
};

// Why a connection was not opened.
struct WsConnectError {
  enum class Kind {
    timeout,  // connecting or the handshake took longer than the limit
    refused,  // the server answered the upgrade with an HTTP status
    failed,   // anything else (`description`)
  };
  Kind kind = Kind::failed;
  std::uint16_t status = 0;  // refused: the answer's status
  std::string body;          // refused: its body as text (invalid UTF-8 replaced)
  std::string description;
};

struct WsMessage {
  enum class Kind { text, binary, ping, pong, close };
  Kind kind = Kind::text;
  std::string data;              // payload; for close the reason
  std::uint16_t close_code = 0;  // close only

  friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

namespace ws_detail {
struct State;
}

// The read half: one task reads at a time.
class WsReader {
 public:
  struct Read {
    enum class Status { message, ended, timed_out };
    Status status = Status::ended;
    WsMessage message;
  };
  WsReader() = default;
  explicit WsReader(std::shared_ptr<ws_detail::State> st) : st_(std::move(st)) {}

  // The next message; `ended` after the peer's close or the end of the
  // connection. With a limit, `timed_out` when none comes within it (the
  // connection can then only be closed). A broken connection is an error.
  boost::asio::awaitable<HttpResult<Read>> next(std::optional<runtime::Duration> limit = std::nullopt);

 private:
  std::shared_ptr<ws_detail::State> st_;
};

// The write half: one task writes at a time; each message is sent and
// flushed before the call returns.
class WsWriter {
 public:
  WsWriter() = default;
  explicit WsWriter(std::shared_ptr<ws_detail::State> st) : st_(std::move(st)) {}

  boost::asio::awaitable<HttpResult<bool>> send_text(std::string text);
  boost::asio::awaitable<HttpResult<bool>> send_binary(std::string bytes);
  boost::asio::awaitable<HttpResult<bool>> ping(std::string payload = {});
  boost::asio::awaitable<HttpResult<bool>> pong(std::string payload = {});
  // The close handshake's first half (the reader sees the peer's answer).
  boost::asio::awaitable<HttpResult<bool>> close(std::uint16_t code = 1000, std::string reason = {});

 private:
  std::shared_ptr<ws_detail::State> st_;
};

struct WsConnection {
  WsReader reader;
  WsWriter writer;
};

class WsConnectResult {
 public:
  WsConnectResult(WsConnection c) : conn_(std::move(c)) {}
  WsConnectResult(WsConnectError e) : error_(std::move(e)) {}
  bool ok() const { return conn_.has_value(); }
  explicit operator bool() const { return ok(); }
  WsConnection& value() { return *conn_; }
  const WsConnectError& error() const { return *error_; }

 private:
  std::optional<WsConnection> conn_;
  std::optional<WsConnectError> error_;
};

// Opens a websocket to a ws:// or wss:// URL.
boost::asio::awaitable<WsConnectResult> ws_connect(std::string url, WsConnectOptions options);

}  // namespace corvane
