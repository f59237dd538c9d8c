#include "server/monitor_socket.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "json/escape.hpp"
#include "json/record.hpp"

namespace corvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

const char* const kMonitorTokenRefused = "Token de ascultare invalid, expirat sau deja folosit.";

namespace {

using Ws = websocket::stream<beast::tcp_stream>;

// Shared by the socket's reader and writer (both on the stream's strand).
struct MonitorSocket {
  explicit MonitorSocket(beast::tcp_stream s) : ws(std::move(s)) {}
  Ws ws;
  asio::cancellation_signal stop_writer;
  bool writer_done = false;
};

std::optional<std::string> query_token(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  auto params = url->params();
  auto it = params.find("token");
  if (it == params.end() || !(*it).has_value) return std::nullopt;
  return std::string((*it).value);
}

asio::awaitable<void> answer(beast::tcp_stream& stream, http::status status, std::string body, unsigned version) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(false);
  res.body() = std::move(body);
  res.prepare_payload();
  // A failed write needs nothing more: the socket is shut either way.
  co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// Forwards the call's messages until its end, the end of the queue, or a
// failed write.
asio::awaitable<void> forward(std::shared_ptr<MonitorSocket> s, std::string call_id,
                              runtime::Receiver<engine::MonitorMessage> messages) {
  bool closed = false;
  try {
    s->ws.text(true);
    const std::string ready = monitor_ready_text(call_id);
    auto [ec, n] = co_await s->ws.async_write(asio::buffer(ready), asio::as_tuple(asio::use_awaitable));
    while (!ec) {
      std::optional<engine::MonitorMessage> m = co_await messages.recv();
      if (!m) break;
      if (auto* a = std::get_if<engine::MonitorMessage::StereoAudio>(&m->body)) {
        s->ws.binary(true);
        auto bytes = a->bytes;  // kept alive across the write
        auto [wec, wn] = co_await s->ws.async_write(asio::buffer(*bytes), asio::as_tuple(asio::use_awaitable));
        ec = wec;
      } else {
        s->ws.text(true);
        const std::string ended = monitor_ended_text(std::get<engine::MonitorMessage::Ended>(m->body).status);
        auto [wec, wn] = co_await s->ws.async_write(asio::buffer(ended), asio::as_tuple(asio::use_awaitable));
        ec = wec;
        break;
      }
    }
    if (!ec) {
      auto [cec] = co_await s->ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
      closed = !cec;
    }
  } catch (const boost::system::system_error&) {
    // Cancelled: the listener has gone.
  }
  s->writer_done = true;
  // Without a clean close the reader is stopped by closing the connection.
  if (!closed) {
    beast::error_code ignored;
    beast::get_lowest_layer(s->ws).socket().close(ignored);
  }
}

}  // namespace

std::string monitor_ready_text(const std::string& call_id) {
  return fmt::format(R"({{"type":"ready","call_id":{},"sample_rate":{},"channels":{}}})", json::quoted(call_id),
                     engine::kMonitorSampleRate, engine::kMonitorChannels);
}

std::string monitor_ended_text(CallStatus status) {
  return fmt::format(R"({{"type":"ended","status":{}}})", json::quoted(json::enum_text(status)));
}

asio::awaitable<void> local_monitor_upgrade(beast::tcp_stream stream, http::request<http::string_body> request,
                                            engine::CallMonitor& monitor) {
  std::optional<engine::MonitorRedeemed> redeemed;
  if (auto token = query_token(request.target())) redeemed = monitor.monitor_redeem(*token);
  if (!redeemed) {
    co_await answer(stream, http::status::unauthorized, kMonitorTokenRefused, request.version());
    co_return;
  }
  if (!websocket::is_upgrade(request)) {
    // The listener queue goes with `redeemed`; the hub drops it at its next frame.
    co_await answer(stream, http::status::bad_request, "websocket upgrade expected", request.version());
    co_return;
  }
  auto s = std::make_shared<MonitorSocket>(std::move(stream));
  s->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  auto [aec] = co_await s->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (aec) co_return;

  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, forward(s, redeemed->call_id, std::move(redeemed->messages)),
                 asio::bind_cancellation_slot(s->stop_writer.slot(), asio::detached));
  // The listener's own messages are read and ignored; a close frame or a
  // failure ends the socket.
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await s->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    buffer.consume(buffer.size());
  }
  if (!s->writer_done) s->stop_writer.emit(asio::cancellation_type::terminal);
}

}  // namespace corvane::server
