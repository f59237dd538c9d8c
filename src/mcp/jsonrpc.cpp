/*
 * Matches the answers that one reader task takes from the channel to the coroutines waiting in
 * `request`. A request files a one-slot reply sender under its id in `pending_` and then sends;
 * `dispatch` or `fail_one` later takes that entry out and replies through it. When the channel
 * ends or carries something invalid, `end_all` fails whatever still waits and wakes the
 * `wait_ended` callers. `mu_` guards this shared state, and replies and callbacks run after it is
 * released. Whoever removes an entry from `pending_` owns its outcome, which settles races between
 * an answer, a deadline and a cancellation.
 */
#include "mcp/jsonrpc.hpp"

#include <fmt/format.h>

#include <utility>

#include "util/text_cut.hpp"

namespace corvane {

namespace {

namespace asio = boost::asio;

constexpr int kMethodNotFound = -32601;
// Written by mcp_rpc_error and searched for by mcp_without_rpc_code, so both have to use this one
// constant.
constexpr std::string_view kRpcPrefix = "JSON-RPC error ";

std::string_view kind_name(McpError::Kind k) {
  switch (k) {
    case McpError::Kind::rpc:
      return "Rpc";
    case McpError::Kind::transport:
      return "Transport";
    case McpError::Kind::timeout:
      return "Timeout";
    case McpError::Kind::protocol:
      return "Protocol";
  }
  return "Transport";
}

// The detail may be a whole message of the server, so it is cut before it goes into the error's
// text.
McpError invalid_message(std::string detail) {
  return mcp_transport_error("invalid JSON-RPC message: " + util::truncate_with_ellipsis(detail, 200));
}

// The numeric id of an answer; none for a string id or anything else (we
// send numbers only, so such an answer is nobody's).
std::optional<std::int64_t> numeric_id(const json::Value& id) {
  if (id.is_number_integer()) return id.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// Only an rpc error shows its code; a timeout reads just "McpError::Timeout". The message text is
// left out.
std::string McpError::description() const {
  if (kind == Kind::rpc) return fmt::format("McpError::{} {{ code: {} }}", kind_name(kind), code);
  return fmt::format("McpError::{}", kind_name(kind));
}

McpError mcp_transport_error(std::string message, std::vector<std::string> causes) {
  McpError e;
  e.kind = McpError::Kind::transport;
  e.message = std::move(message);
  e.causes = std::move(causes);
  return e;
}

McpError mcp_rpc_error(int code, std::string message, json::Value data) {
  McpError e;
  e.kind = McpError::Kind::rpc;
  e.code = code;
  // Formatted before `message` is moved into `rpc_message` on the next line; the other way round
  // the text would be lost.
  e.message = fmt::format("{}{}: {}", kRpcPrefix, code, message);
  e.rpc_message = std::move(message);
  e.data = std::move(data);
  return e;
}

// Copies the text piece by piece, leaving out each full prefix: "call: JSON-RPC error -32601:
// Method not found" becomes "call: Method not found".
std::string mcp_without_rpc_code(std::string_view text) {
  std::string out;
  for (;;) {
    const auto at = text.find(kRpcPrefix);
    if (at == std::string_view::npos) break;
    std::size_t end = at + kRpcPrefix.size();
    if (end < text.size() && text[end] == '-') ++end;
    const std::size_t digits = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Without digits or without ": " after them this is ordinary text, as in "JSON-RPC error
    // handling". The words are kept and stepped over, so that the next search does not find them
    // again.
    if (end == digits || text.substr(end, 2) != ": ") {
      out.append(text.substr(0, at + kRpcPrefix.size()));
      text.remove_prefix(at + kRpcPrefix.size());
      continue;
    }
    out.append(text.substr(0, at));
    text.remove_prefix(end + 2);
  }
  out.append(text);
  return out;
}

JsonRpcSession::JsonRpcSession(runtime::Runtime& rt, std::unique_ptr<MessageChannel> channel)
    : rt_(rt), channel_(std::move(channel)) {}

JsonRpcSession::~JsonRpcSession() = default;

std::shared_ptr<JsonRpcSession> JsonRpcSession::start(runtime::Runtime& rt, std::unique_ptr<MessageChannel> channel) {
  std::shared_ptr<JsonRpcSession> s(new JsonRpcSession(rt, std::move(channel)));
  // The reader's coroutine holds its own shared_ptr, so the session outlives its other owners
  // until the channel ends.
  rt.spawn(reader(s)).detach();
  return s;
}

// Notifications that arrive before a callback is set are dropped.
void JsonRpcSession::on_notification(NotificationFn fn) {
  std::lock_guard lock(mu_);
  on_note_ = std::move(fn);
}

asio::awaitable<void> JsonRpcSession::reader(std::shared_ptr<JsonRpcSession> self) {
  // This reason stands when the loop is left by the exception below, which brings none of its own.
  McpError why = mcp_transport_error(std::string(kMcpTransportClosed));
  try {
    for (;;) {
      ChannelItem item = co_await self->channel_->receive();
      // Looked at before `message`: such an item carries no message either and would otherwise be
      // taken for the end of the channel.
      if (item.failed_request) {
        self->fail_one(*item.failed_request, std::move(item.end));
        continue;
      }
      if (!item.message) {
        why = std::move(item.end);
        break;
      }
      // One invalid message ends the whole session, not just one request. Messages ahead of it in
      // the same batch have been handled by then.
      if (auto bad = self->dispatch(*item.message)) {
        self->channel_->kill();
        why = std::move(*bad);
        break;
      }
    }
  } catch (const boost::system::system_error&) {
    // The runtime is shutting down.
  }
  self->end_all(why);
}

// Setting `ended_` and emptying the map under one lock leaves no gap: a concurrent request is
// either in the swapped map and gets failed here, or sees `ended_` and returns at once.
void JsonRpcSession::end_all(const McpError& why) {
  std::map<std::int64_t, Pending> pending;
  std::vector<runtime::Sender<int>> waiters;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    end_reason_ = why;
    ended_at_ = rt_.clock().now();
    pending.swap(pending_);
    waiters.swap(end_waiters_);
  }
  for (auto& [id, p] : pending) p.reply.try_send(RpcResult<json::Value>{std::nullopt, why});
  for (auto& w : waiters) w.try_send(1);
}

void JsonRpcSession::fail_one(std::int64_t id, McpError why) {
  std::optional<Pending> waiting;
  {
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(id); it != pending_.end()) {
      waiting = std::move(it->second);
      pending_.erase(it);
    }
  }
  if (waiting) waiting->reply.try_send(RpcResult<json::Value>{std::nullopt, std::move(why)});
}

void JsonRpcSession::send_value(const json::Value& message) { channel_->send(json::dump(message)); }

std::optional<McpError> JsonRpcSession::dispatch(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return invalid_message(parsed.error().message);
  std::vector<json::Value> messages;
  // A batch is handled in order, one message at a time; an empty array does nothing and the
  // session goes on.
  if (parsed->is_array()) {
    for (auto& m : *parsed) messages.push_back(std::move(m));
  } else {
    messages.push_back(std::move(parsed).value());
  }
  for (auto& m : messages) {
    const std::string* version = json::string_member(m, "jsonrpc");
    if (!m.is_object() || !version || *version != "2.0") return invalid_message(json::dump(m));
    const std::string* method = json::string_member(m, "method");
    const json::Value* id = json::member(m, "id");
    const json::Value* params = json::member(m, "params");
    if (method) {
      // A method with an id is a request; with a missing or null id it is a notification.
      if (id && !id->is_null()) {
        // A request from the server: only `ping` is served.
        json::Value answer = {{"jsonrpc", "2.0"}, {"id", *id}};
        if (*method == "ping") {
          answer["result"] = json::Value::object();
        } else {
          answer["error"] = {{"code", kMethodNotFound}, {"message", "Method not found"}};
        }
        send_value(answer);
        continue;
      }
      NotificationFn fn;
      {
        // The callback is copied out and called without the lock, since it may call back into the
        // session and `mu_` is not recursive.
        std::lock_guard lock(mu_);
        fn = on_note_;
      }
      if (fn) fn(*method, params ? *params : json::Value());
      continue;
    }
    const auto num = id ? numeric_id(*id) : std::nullopt;
    if (!num) continue;  // an answer to nothing we sent
    std::optional<Pending> waiting;
    {
      std::lock_guard lock(mu_);
      if (auto it = pending_.find(*num); it != pending_.end()) {
        waiting = std::move(it->second);
        pending_.erase(it);
      }
    }
    if (!waiting) continue;  // late: the request was given up
    RpcResult<json::Value> r;
    // Only an object counts as an error, so `"error": null` beside a `result` is still a success.
    // A missing or non-integer code becomes 0, a missing message an empty string.
    if (const json::Value* err = json::member(m, "error"); err && err->is_object()) {
      const json::Value* code = json::member(*err, "code");
      const std::string* msg = json::string_member(*err, "message");
      const json::Value* data = json::member(*err, "data");
      r.error = mcp_rpc_error(code && code->is_number_integer() ? code->get<int>() : 0, msg ? *msg : std::string(),
                              data ? *data : json::Value());
    } else if (m.is_object() && m.contains("result")) {
      r.value = std::move(m["result"]);  // a tool list may hold megabytes: moved, not copied
    } else {
      r.error.kind = McpError::Kind::protocol;
      r.error.message = "an answer without result or error";
    }
    waiting->reply.try_send(std::move(r));
  }
  return std::nullopt;
}

void McpRequestsGoingOut::expect(std::int64_t id) {
  std::lock_guard lock(mu_);
  started_.emplace(id, false);
}

void McpRequestsGoingOut::going_out(std::int64_t id) {
  std::lock_guard lock(mu_);
  // Looked up rather than assigned, so an id already forgotten by `done` does not come back.
  if (auto it = started_.find(id); it != started_.end()) it->second = true;
}

bool McpRequestsGoingOut::done(std::int64_t id) {
  std::lock_guard lock(mu_);
  // Taking the entry out makes a second call for the same id return false.
  auto done = started_.extract(id);
  return !done.empty() && done.mapped();
}

asio::awaitable<RpcResult<json::Value>> JsonRpcSession::request(std::string method, json::Value params,
                                                                runtime::TimePoint deadline) {
  const std::int64_t id = next_id_.fetch_add(1);
  auto [tx, rx] = runtime::bounded_channel<RpcResult<json::Value>>(1);
  {
    std::lock_guard lock(mu_);
    if (ended_) co_return RpcResult<json::Value>{std::nullopt, end_reason_};
    // Filed before the message is sent: an answer arriving first would find no entry and be
    // dropped as late.
    pending_.emplace(id, Pending{std::move(tx)});
  }
  json::Value message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  channel_->send_request(id, json::dump(message), deadline);

  // Gives the request up when it ends without its answer: by its deadline,
  // or by the waiting task being cancelled (the unwinding runs this too).
  struct GiveUp {
    JsonRpcSession* s;
    std::int64_t id;
    const std::string& method;
    bool answered = false;
    const char* reason = "cancelled by the client";
    ~GiveUp() {
      (void)s->channel_->request_done(id);
      if (answered) return;
      bool was_pending = false;
      {
        std::lock_guard lock(s->mu_);
        // The erase comes first in the condition, so the entry goes even when the session has
        // ended. If the reader already took it, the erase counts 0 and no cancellation is sent.
        was_pending = s->pending_.erase(id) > 0 && !s->ended_;
      }
      if (was_pending && method != "initialize") {
        s->send_value({{"jsonrpc", "2.0"},
                       {"method", "notifications/cancelled"},
                       {"params", {{"requestId", id}, {"reason", reason}}}});
      }
    }
  } give_up{this, id, method};

  auto got = co_await rx.recv_until(rt_.clock(), deadline);
  if (got.has_item()) {
    // Failures delivered by `fail_one` or `end_all` count as answered too: there is nothing left
    // to cancel.
    give_up.answered = true;
    co_return std::move(*got.item);
  }
  if (got.status == runtime::RecvStatus::timed_out) {
    give_up.reason = "timed out";
    McpError e;
    e.kind = McpError::Kind::timeout;
    e.message = fmt::format("request {} timed out", method);
    // Asked here because the destructor of `give_up` ignores the result of its own call.
    e.may_have_run = channel_->request_done(id);
    co_return RpcResult<json::Value>{std::nullopt, std::move(e)};
  }
  // The reply channel closed without an item; marking it answered keeps `give_up` from announcing
  // a cancellation.
  give_up.answered = true;
  co_return RpcResult<json::Value>{std::nullopt, end_reason()};
}

void JsonRpcSession::notify(const std::string& method, const json::Value& params) {
  json::Value message = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) message["params"] = params;
  send_value(message);
}

void JsonRpcSession::close() {
  closing_.store(true);
  channel_->close();
}

void JsonRpcSession::kill() {
  closing_.store(true);
  channel_->kill();
}

// `ended_` is checked and the waiter added under one lock, so an end that happens in between
// cannot be missed.
asio::awaitable<bool> JsonRpcSession::wait_ended(runtime::TimePoint deadline) {
  auto [tx, rx] = runtime::bounded_channel<int>(1);
  {
    std::lock_guard lock(mu_);
    if (ended_) co_return true;
    end_waiters_.push_back(std::move(tx));
  }
  auto got = co_await rx.recv_until(rt_.clock(), deadline);
  co_return got.status != runtime::RecvStatus::timed_out;
}

asio::awaitable<void> JsonRpcSession::wait_ended() {
  auto [tx, rx] = runtime::bounded_channel<int>(1);
  {
    std::lock_guard lock(mu_);
    if (ended_) co_return;
    end_waiters_.push_back(std::move(tx));
  }
  (void)co_await rx.recv();
}

bool JsonRpcSession::closed() const {
  std::lock_guard lock(mu_);
  // Also true after `kill`, and possibly before the reader has ended, so `ended_at` may still be
  // empty.
  return ended_ || closing_.load();
}

std::optional<runtime::TimePoint> JsonRpcSession::ended_at() const {
  std::lock_guard lock(mu_);
  return ended_ ? std::optional(ended_at_) : std::nullopt;
}

McpError JsonRpcSession::end_reason() const {
  std::lock_guard lock(mu_);
  // While the session runs there is no stored reason, so the general "transport closed" error is
  // given.
  return ended_ ? end_reason_ : mcp_transport_error(std::string(kMcpTransportClosed));
}

}  // namespace corvane
