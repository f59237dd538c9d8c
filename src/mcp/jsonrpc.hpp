#pragma once
// Our JSON-RPC 2.0 client session over a message channel: requests get
// increasing numeric ids and wait for the answer with that id, notifications
// go to a callback, requests from the server get an answer (`ping` with {},
// anything else -32601), and a request given up (its deadline passed or its
// task cancelled) is announced with `notifications/cancelled`. The channel
// is the transport: a child's pipes here, HTTP requests for remote servers.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

// The end of a channel whose peer went away (its output closed).
inline constexpr std::string_view kMcpTransportClosed = "transport closed";

// The end of a Streamable HTTP session the server no longer knows (it
// answered 404 to the session's id): a new session has to be opened.
inline constexpr std::string_view kMcpSessionGone = "the server no longer knows the session";

// Largest message either side may send (bytes of JSON text).
inline constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;

// A failure of the protocol layer, with the chain of causes that led to it.
struct McpError {
  enum class Kind {
    rpc,        // the server answered with a JSON-RPC error
    transport,  // the channel closed or carried something that is no message
    timeout,    // no answer before the deadline
    protocol,   // an answer that breaks the protocol's rules
  };
  Kind kind = Kind::transport;
  int code = 0;  // rpc only
  std::string message;
  json::Value data;  // rpc only: the error's `data`, null when absent
  std::string rpc_message;  // rpc only: the error's own `message`
  std::vector<std::string> causes;
  // An HTTP transport's answer outside 2xx to the request (0: none); the
  // era detection and the fallback read it.
  int http_status = 0;
  // The server refused the session (its answer to `notifications/initialized`
  // was outside 2xx; `message` holds its status and words): the session
  // ended with this error and a new one has to be opened.
  bool session_refused = false;
  // The request went out on HTTP and no answer came back (the connection
  // dropped, or the deadline passed): the server may have carried it out,
  // so it is not sent again.
  bool may_have_run = false;

  // How the error names itself for diagnostics: "McpError::Rpc { code: -32601 }".
  std::string description() const;
};

McpError mcp_transport_error(std::string message, std::vector<std::string> causes = {});

// A JSON-RPC error's code and message as an McpError of kind `rpc`; its
// `message` reads "JSON-RPC error {code}: {message}" for logs and status.
McpError mcp_rpc_error(int code, std::string message, json::Value data = {});
// `text` without the "JSON-RPC error {code}: " that mcp_rpc_error put into
// it, wherever it stands: what the language model reads names no codes.
std::string mcp_without_rpc_code(std::string_view text);

template <typename T>
struct RpcResult {
  std::optional<T> value;
  McpError error;  // meaningful when `value` is empty
  bool ok() const { return value.has_value(); }
};

// One message in from the transport: a message's text, or the end of the
// channel with the reason it ended.
struct ChannelItem {
  std::optional<std::string> message;
  McpError end;
  // A transport that carries each request on its own (HTTP) fails one
  // request with `end` and goes on; the channel stays open.
  std::optional<std::int64_t> failed_request;
};

// The transport under a session. `send` queues one JSON-RPC message's text
// (a failure shows as the end of `receive`); `receive` is called by one task
// only; `close` asks the peer to stop (for a child: its standard input is
// closed) and ends `receive` soon after.
class MessageChannel {
 public:
  virtual ~MessageChannel() = default;
  virtual void send(std::string message) = 0;
  // The request `id` whose caller waits for its answer until `answer_by`:
  // a transport that holds messages before they go out may drop one that
  // could no longer be answered in time.
  virtual void send_request(std::int64_t id, std::string message, runtime::TimePoint answer_by) {
    (void)id;
    (void)answer_by;
    send(std::move(message));
  }
  // The caller of the request `id` stopped waiting for it (answered,
  // given up or failed): true when the request had started going out to
  // the server, which may then have acted on it. A transport that cannot
  // tell says false.
  virtual bool request_done(std::int64_t id) {
    (void)id;
    return false;
  }
  virtual boost::asio::awaitable<ChannelItem> receive() = 0;
  virtual void close() = 0;
  // Ends the transport at once (a child is killed); `receive` ends too.
  virtual void kill() = 0;
};

// What `request_done` tells, for a transport that writes its messages one
// after the other: the requests whose callers still wait, and whether each
// has started going out. One a caller stopped waiting for is forgotten.
class McpRequestsGoingOut {
 public:
  // The request `id` was queued to go out.
  void expect(std::int64_t id);
  // Its bytes start going out (a request no caller waits for is let be).
  void going_out(std::int64_t id);
  // Its caller stopped waiting: true when it had started going out.
  bool done(std::int64_t id);

 private:
  std::mutex mu_;
  std::map<std::int64_t, bool> started_;  // guarded by mu_
};

class JsonRpcSession : public std::enable_shared_from_this<JsonRpcSession> {
 public:
  using NotificationFn = std::function<void(const std::string& method, const json::Value& params)>;

  // Starts the reader task on `rt`. The session keeps the channel.
  static std::shared_ptr<JsonRpcSession> start(runtime::Runtime& rt, std::unique_ptr<MessageChannel> channel);
  ~JsonRpcSession();

  // Called for every notification from the server, on the reader task.
  void on_notification(NotificationFn fn);

  // Sends `method` with `params` (an object, or null for none) and waits for
  // its answer until `deadline`. A request given up sends
  // `notifications/cancelled` (not for `initialize`, which the protocol
  // forbids to cancel).
  boost::asio::awaitable<RpcResult<json::Value>> request(std::string method, json::Value params,
                                                         runtime::TimePoint deadline);
  void notify(const std::string& method, const json::Value& params);

  // Closes the channel; the reader ends once the peer is gone.
  void close();
  // Ends the transport at once.
  void kill();
  // Waits until the reader task has ended or `deadline` passes; true when it ended.
  boost::asio::awaitable<bool> wait_ended(runtime::TimePoint deadline);
  // Waits until the reader task has ended, however long that takes.
  boost::asio::awaitable<void> wait_ended();
  // True once the channel ended or close() was called.
  bool closed() const;
  // Why the channel ended (transport closed, a bad line, ...).
  McpError end_reason() const;
  // When the channel ended; none while it runs.
  std::optional<runtime::TimePoint> ended_at() const;

  runtime::Clock& clock() { return rt_.clock(); }
  runtime::Runtime& rt() { return rt_; }

 private:
  struct Pending {
    runtime::Sender<RpcResult<json::Value>> reply;
  };
  JsonRpcSession(runtime::Runtime& rt, std::unique_ptr<MessageChannel> channel);
  static boost::asio::awaitable<void> reader(std::shared_ptr<JsonRpcSession> self);
  // The reason to end the session when `text` is no JSON-RPC message.
  std::optional<McpError> dispatch(std::string_view text);
  void end_all(const McpError& why);
  void fail_one(std::int64_t id, McpError why);
  void send_value(const json::Value& message);

  runtime::Runtime& rt_;
  std::unique_ptr<MessageChannel> channel_;
  std::atomic<std::int64_t> next_id_{1};
  std::atomic<bool> closing_{false};
  mutable std::mutex mu_;
  std::map<std::int64_t, Pending> pending_;        // guarded by mu_
  NotificationFn on_note_;                         // guarded by mu_
  bool ended_ = false;                             // guarded by mu_
  McpError end_reason_;                            // guarded by mu_
  runtime::TimePoint ended_at_{};                  // guarded by mu_
  std::vector<runtime::Sender<int>> end_waiters_;  // guarded by mu_
};

}  // namespace corvane
