#include "server/voice_socket.hpp"

#include <unistd.h>

#include <chrono>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "engine/session/session.hpp"
#include "json/escape.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "lib/app_state.hpp"
#include "lib/log.hpp"
#include "runtime/runtime.hpp"
#include "server/request_checks.hpp"

namespace corvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

const char* const kVoiceTokenRefused = "Token de sesiune invalid sau deja folosit.";

CORVANE_TEXT(kVoiceSessionEnded, "server.voice_session_ended",
             "Sesiunea s-a încheiat deja.",
             "The session has already ended.",
             "La sessione è già terminata.",
             "La sesión ya ha terminado.");

namespace {

// Straight on the socket: the voice frames need none of tcp_stream's
// per-operation timer work.
using tcp = asio::ip::tcp;
using Ws = websocket::stream<tcp::socket>;
using Kind = VoiceOutMessage::Kind;

// How long a socket that has ended waits for its writer to send what is
// queued; the writer is not cancelled after that, it ends with its queue.
constexpr auto kWriterWait = std::chrono::seconds(3);

VoiceOutMessage text_message(std::string text) { return VoiceOutMessage{Kind::text, std::move(text)}; }

// A text message of the browser as a transport message; none when it is
// not one of the two messages.
std::optional<engine::TransportMessage> client_message(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value.value().is_object()) return std::nullopt;
  auto type = value.value().find("type");
  if (type == value.value().end() || !type->is_string()) return std::nullopt;
  const auto& name = type->get_ref<const std::string&>();
  if (name == "PlaybackDone") return engine::transport::Mark{};
  if (name == "Stop") return engine::transport::RemoteEnd{EndReasonKind::test_stopped};
  return std::nullopt;
}

std::vector<std::int16_t> samples_of(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  const auto* bytes = static_cast<const unsigned char*>(data.data());
  std::vector<std::int16_t> samples(data.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(std::uint16_t(bytes[2 * i]) | std::uint16_t(bytes[2 * i + 1]) << 8);
  }
  return samples;
}

// Sends the queue in order. Ends when the queue has no senders left and is
// empty, after a failed write, or after writing a close.
asio::awaitable<void> voice_socket_writer(std::shared_ptr<Ws> ws, runtime::Receiver<VoiceOutMessage> rx,
                                          runtime::Sender<bool> done) {
  for (;;) {
    std::optional<VoiceOutMessage> m;
    try {
      m = co_await rx.recv();
    } catch (const boost::system::system_error&) {
      break;
    }
    if (!m) break;
    if (m->kind == Kind::close) {
      auto op = ws->async_close(websocket::close_reason(), asio::as_tuple(asio::use_awaitable));
      co_await std::move(op);
      break;
    }
    ws->binary(m->kind == Kind::binary);
    auto [ec, n] = co_await ws->async_write(asio::buffer(m->bytes), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
  done.close();
}

// Joins the browser to the session until the browser closes or vanishes,
// or the session is gone.
asio::awaitable<void> voice_socket_task(std::shared_ptr<Ws> ws, engine::LiveCallEntry entry, runtime::Clock& clock) {
  auto [tx, rx] = runtime::unbounded_channel<VoiceOutMessage>();
  tx.try_send(text_message(voice_ready_text(entry.call_id)));
  auto inbox = std::dynamic_pointer_cast<engine::SessionInbox>(entry.commands);
  const bool attached =
      inbox && inbox->post(engine::transport::MediaStarted{std::make_shared<BrowserVoiceTransport>(tx)});
  if (!attached) {
    tx.try_send(text_message(voice_ended_text(CallStatus::error, i18n::tr(kVoiceSessionEnded))));
    tx.try_send(VoiceOutMessage{Kind::close, {}});
  }
  auto [done_tx, done_rx] = runtime::bounded_channel<bool>(1);
  asio::co_spawn(ws->get_executor(), voice_socket_writer(ws, std::move(rx), std::move(done_tx)), asio::detached);

  beast::flat_buffer buffer;
  for (bool open = attached; open;) {
    auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    if (ws->got_binary()) {
      if (buffer.size() >= 2) open = inbox->post(engine::transport::Audio{samples_of(buffer)});
    } else {
      const auto data = buffer.data();
      if (auto message = client_message(std::string_view(static_cast<const char*>(data.data()), data.size()))) {
        open = inbox->post(std::move(*message));
      }
    }
    buffer.consume(buffer.size());
  }
  if (!attached) {
    // The close the writer sends is answered by the browser: read it.
    for (;;) {
      auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      buffer.consume(buffer.size());
    }
  }
  if (inbox) inbox->post(engine::transport::RemoteEnd{EndReasonKind::test_stopped});
  tx.close();
  try {
    auto wait = done_rx.recv_for(clock, kWriterWait);
    co_await std::move(wait);
  } catch (const boost::system::system_error&) {
  }
}

// Accepts the websocket on `socket` and joins it to the session.
asio::awaitable<void> voice_socket_run(tcp::socket socket, HttpRequest request, engine::LiveCallEntry entry,
                                       runtime::Clock& clock) {
  auto ws = std::make_shared<Ws>(std::move(socket));
  // No idle timer: re-arming it on every read costs a timer update per
  // frame. A browser that vanishes ends the socket at the read error (TCP
  // keep-alive finds one that went silent).
  websocket::stream_base::timeout limits = websocket::stream_base::timeout::suggested(beast::role_type::server);
  limits.idle_timeout = websocket::stream_base::none();
  ws->set_option(limits);
  ws->read_message_max(kVoiceMessageLimit);
  ws->auto_fragment(false);
  auto [ec] = co_await ws->async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  auto task = voice_socket_task(std::move(ws), std::move(entry), clock);
  co_await std::move(task);
}

// The same connection on a socket of `ex` (the kernel socket is handed
// over, nothing of it is read or written); none when it cannot be.
std::optional<tcp::socket> socket_moved_to(tcp::socket socket, const asio::any_io_executor& ex) {
  beast::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return std::nullopt;
  const auto fd = socket.release(ec);
  if (ec) return std::nullopt;
  tcp::socket moved(ex);
  moved.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  return moved;
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, unsigned version) {
  HttpResponse res = text_response(http::status::unauthorized, kVoiceTokenRefused);
  res.version(version);
  res.keep_alive(false);
  res.prepare_payload();
  // A failed write needs nothing more: the socket is shut either way.
  co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace

std::string voice_ready_text(std::string_view call_id) {
  return fmt::format(R"({{"type":"ready","call_id":{}}})", json::quoted(call_id));
}

std::string voice_ended_text(CallStatus status, std::optional<std::string_view> error) {
  return fmt::format(R"({{"type":"ended","status":{},"error":{}}})", json::quoted(json::enum_text(status)),
                     error ? json::quoted(*error) : std::string("null"));
}

void BrowserVoiceTransport::send_audio(std::span<const std::int16_t> samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<char>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(v >> 8);
  }
  tx_.try_send(VoiceOutMessage{Kind::binary, std::move(bytes)});
}

void BrowserVoiceTransport::clear() { tx_.try_send(text_message(R"({"type":"clear"})")); }

void BrowserVoiceTransport::end(CallStatus status, std::string_view note) {
  std::optional<std::string_view> error;
  if (!note.empty()) error = note;
  tx_.try_send(text_message(voice_ended_text(status, error)));
  tx_.try_send(VoiceOutMessage{Kind::close, {}});
}

asio::awaitable<Status> BrowserVoiceTransport::transfer(std::string target) {
  return engine::hooks_transfer_default(std::move(target));
}

asio::awaitable<void> local_voice_upgrade(const RouterState& state, beast::tcp_stream stream, HttpRequest request) {
  std::optional<engine::LiveCallEntry> entry;
  if (auto token = request_query_value(request.target(), "token")) {
    entry = state.state->engine.sessions->server_call_lookup(*token);
  }
  if (!entry) {
    co_await refuse(stream, request.version());
    co_return;
  }
  tcp::socket socket = stream.release_socket();
  beast::error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  // On the session's call loop both ways of a frame stay on one thread:
  // the session's audio is written where it is made, and what the browser
  // sends is posted to a session that runs there.
  auto inbox = std::dynamic_pointer_cast<engine::SessionInbox>(entry->commands);
  if (inbox && inbox->loop()) {
    auto moved = socket_moved_to(std::move(socket), inbox->loop());
    if (!moved) co_return;
    socket = std::move(*moved);
  }
  runtime::Clock& clock = state.app.runtime ? state.app.runtime->clock() : runtime::system_clock();
  auto ex = socket.get_executor();
  asio::co_spawn(ex, voice_socket_run(std::move(socket), std::move(request), std::move(*entry), clock),
                 [](const std::exception_ptr& e) {
                   if (!e) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& x) {
                     log::error("server", "server: {}", x.what());
                   }
                 });
}

}  // namespace corvane::server
