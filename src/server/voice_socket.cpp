#include "server/voice_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "engine/session/session.hpp"
#include "json/escape.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "app/app_state.hpp"
#include "base/log.hpp"
#include "models/call/live_events.hpp"
#include "runtime/runtime.hpp"
#include "server/request_checks.hpp"
#include "server/ws_frames.hpp"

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

using tcp = asio::ip::tcp;
using Kind = VoiceOutMessage::Kind;

// How long a socket that has ended waits for its writer to send what is
// queued; the writer is not cancelled after that, it ends with its queue.
constexpr auto kWriterWait = std::chrono::seconds(3);
// How long the close frame this side sent waits for the browser's answer.
constexpr auto kCloseWait = std::chrono::seconds(30);

[[gnu::noinline]] std::thread::id current_thread() { return std::this_thread::get_id(); }

VoiceOutMessage frame_message(WsOpcode op, std::string_view payload) {
  VoiceOutMessage m{Kind::frame, {}};
  ws_frame_append(m.bytes, op, payload);
  return m;
}

// A text message of the browser as a transport message; none when it is
// not one of the two messages. The message record is read by its own reader,
// the one the interface's client is written against.
std::optional<engine::TransportMessage> client_message(std::string_view text) {
  auto message = voice_client_message_read(text);
  if (!message) return std::nullopt;
  if (message.value().type == VoiceClientMessageType::playback_done) return engine::transport::Mark{};
  return engine::transport::RemoteEnd{EndReasonKind::test_stopped};
}

// The wire's samples are little-endian, as this machine's are: a copy.
static_assert(std::endian::native == std::endian::little);

std::vector<std::int16_t> samples_of(std::string_view payload) {
  std::vector<std::int16_t> samples(payload.size() / 2);
  std::memcpy(samples.data(), payload.data(), samples.size() * 2);
  return samples;
}

// A binary frame of 16-bit little-endian samples, appended to `out`.
void audio_frame_append(std::string& out, std::span<const std::int16_t> samples) {
  ws_frame_head_append(out, WsOpcode::binary, samples.size() * 2);
  out.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

}  // namespace

// The socket and what its writers share. Everything but `queued_` is
// touched only on the socket's executor; the transport writes at once only
// when that is one thread (a call loop) and it runs on it.
class VoiceLine {
 public:
  VoiceLine(tcp::socket s, bool one_thread) : socket(std::move(s)), one_thread_(one_thread) {}

  // The reader task marks the thread it runs on (the call loop's only one).
  void set_owner(std::thread::id id) { owner_ = id; }
  bool on_owner_thread() const { return one_thread_ && std::this_thread::get_id() == owner_; }

  // Hands a message to the writer; counted until it has been written.
  bool queue(VoiceOutSender& tx, VoiceOutMessage m) {
    queued_.fetch_add(1, std::memory_order_acq_rel);
    if (tx.try_send(std::move(m))) return true;
    queued_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  void written() { queued_.fetch_sub(1, std::memory_order_acq_rel); }

  enum class Now : std::uint8_t { sent, rest_left, queue };
  // On the owner thread: one non-blocking write of the whole frame when
  // nothing is queued or left over before it (a frame the kernel refused
  // in part leaves its rest to the writer, which sends it before anything
  // else). A socket that failed drops the frame.
  Now write_now(std::string_view frame) {
    if (queued_.load(std::memory_order_acquire) != 0 || !rest.empty() || close_sent || !socket.is_open())
      return Now::queue;
    if (failed) return Now::sent;
    ssize_t n;
    do {
      n = ::send(socket.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(frame.size())) return Now::sent;
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        failed = true;
        return Now::sent;
      }
      n = 0;
    }
    rest.assign(frame.substr(static_cast<std::size_t>(n)));
    return Now::rest_left;
  }

  tcp::socket socket;
  std::string rest;         // what the kernel left of a frame written at once
  bool close_sent = false;  // the writer sent the close frame
  bool failed = false;      // a write at once failed

 private:
  const bool one_thread_;
  std::thread::id owner_;
  std::atomic<std::int64_t> queued_{0};
};

namespace {

// Sends the queue in order, after what a frame written at once left. Ends
// when the queue has no senders left and is empty, after a failed write,
// or once the close frame was sent and the browser answered it (or
// `kCloseWait` passed).
asio::awaitable<void> voice_socket_writer(std::shared_ptr<VoiceLine> line, runtime::Receiver<VoiceOutMessage> rx,
                                          runtime::Receiver<bool> reader_end, runtime::Sender<bool> done,
                                          runtime::Clock& clock) {
  for (;;) {
    std::optional<VoiceOutMessage> m;
    try {
      m = co_await rx.recv();
    } catch (const boost::system::system_error&) {
      break;
    }
    if (!m) break;
    if (!line->rest.empty()) {
      const std::string rest = std::move(line->rest);
      line->rest.clear();
      auto [ec, n] = co_await asio::async_write(line->socket, asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
    }
    if (m->kind != Kind::flush) {
      auto [ec, n] =
          co_await asio::async_write(line->socket, asio::buffer(m->bytes), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
    }
    if (m->kind == Kind::close) {
      line->close_sent = true;
      try {
        auto answered = reader_end.recv_for(clock, kCloseWait);
        co_await std::move(answered);
      } catch (const boost::system::system_error&) {
      }
      break;
    }
    line->written();
  }
  done.close();
}

// Reads the browser's frames with a plain handler, no coroutine step per
// read, and hands them to the session; `finished` closes when reading
// ends. A session that is gone ends it; before an attach that failed only
// the browser's answer to the close is awaited.
class VoiceReader : public std::enable_shared_from_this<VoiceReader> {
 public:
  VoiceReader(std::shared_ptr<VoiceLine> line, std::shared_ptr<engine::SessionInbox> inbox, bool attached,
              VoiceOutSender tx, runtime::Sender<bool> finished)
      : line_(std::move(line)),
        inbox_(std::move(inbox)),
        tx_(std::move(tx)),
        finished_(std::move(finished)),
        attached_(attached),
        posting_(attached) {}

  // Reads straight into the frame buffer. asio tries each read at once and
  // queues it when the kernel has nothing, on the socket's epoll
  // registration that stays armed (edge-triggered) for the socket's life: a
  // frame costs its read and one empty one, where a wait for readability
  // re-armed the registration with an epoll_ctl on every frame.
  void read() {
    line_->socket.async_read_some(frames_.space(), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec || !self->took(n)) return self->finished_.close();
      self->read();
    });
  }

 private:
  // Takes `n` bytes just read; false once reading ends.
  bool took(std::size_t n) {
    frames_.commit(n);
    return take_frames() && !(attached_ && !posting_);
  }

  // What was read so far; false once reading ends.
  bool take_frames() {
    using In = WsIncoming::Kind;
    while (auto in = frames_.next()) {
      if (in->kind == In::binary) {
        if (posting_ && in->payload.size() >= 2)
          posting_ = inbox_->post(engine::transport::Audio{samples_of(in->payload)});
      } else if (in->kind == In::text) {
        if (!posting_) continue;
        if (auto message = client_message(in->payload)) posting_ = inbox_->post(std::move(*message));
      } else if (in->kind == In::ping) {
        line_->queue(tx_, frame_message(WsOpcode::pong, in->payload));
      } else {
        // The browser's close is answered with its code; a broken frame
        // fails the connection with the code of the fault.
        if (in->kind == In::fail || !line_->close_sent) {
          const std::uint16_t code = in->kind == In::fail || in->code != kWsCloseNoCode ? in->code : kWsCloseNormal;
          line_->queue(tx_, VoiceOutMessage{Kind::close, ws_close_frame(code)});
        }
        return false;
      }
    }
    return true;
  }

  std::shared_ptr<VoiceLine> line_;
  std::shared_ptr<engine::SessionInbox> inbox_;
  VoiceOutSender tx_;
  runtime::Sender<bool> finished_;
  WsFrameReader frames_{kVoiceMessageLimit};
  const bool attached_;
  bool posting_;
};

// Joins the browser to the session until the browser closes or vanishes,
// or the session is gone.
asio::awaitable<void> voice_socket_task(std::shared_ptr<VoiceLine> line, engine::LiveCallEntry entry,
                                        runtime::Clock& clock) {
  line->set_owner(current_thread());
  auto [tx, rx] = runtime::unbounded_channel<VoiceOutMessage>();
  line->queue(tx, frame_message(WsOpcode::text, voice_ready_text(entry.call_id)));
  auto inbox = std::dynamic_pointer_cast<engine::SessionInbox>(entry.commands);
  const bool attached =
      inbox && inbox->post(engine::transport::MediaStarted{std::make_shared<BrowserVoiceTransport>(tx, line)});
  if (!attached) {
    line->queue(tx, frame_message(WsOpcode::text, voice_ended_text(CallStatus::error, i18n::tr(kVoiceSessionEnded))));
    line->queue(tx, VoiceOutMessage{Kind::close, ws_close_frame(std::nullopt)});
  }
  auto [end_tx, end_rx] = runtime::bounded_channel<bool>(1);
  auto [done_tx, done_rx] = runtime::bounded_channel<bool>(1);
  asio::co_spawn(line->socket.get_executor(),
                 voice_socket_writer(line, std::move(rx), std::move(end_rx), std::move(done_tx), clock),
                 asio::detached);
  {
    auto [finished_tx, finished_rx] = runtime::bounded_channel<bool>(1);
    std::make_shared<VoiceReader>(line, inbox, attached, tx, std::move(finished_tx))->read();
    try {
      auto finished = finished_rx.recv();
      co_await std::move(finished);
    } catch (const boost::system::system_error&) {
    }
  }
  end_tx.close();
  if (inbox) inbox->post(engine::transport::RemoteEnd{EndReasonKind::test_stopped});
  tx.close();
  try {
    auto wait = done_rx.recv_for(clock, kWriterWait);
    co_await std::move(wait);
  } catch (const boost::system::system_error&) {
  }
}

// Accepts the websocket on `socket` and joins it to the session.
// `one_thread`: the socket runs on a call loop.
asio::awaitable<void> voice_socket_run(tcp::socket socket, HttpRequest request, engine::LiveCallEntry entry,
                                       runtime::Clock& clock, bool one_thread) {
  // Beast answers the upgrade; the frames after it are this file's.
  websocket::stream<tcp::socket> ws(std::move(socket));
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  auto [ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  auto line = std::make_shared<VoiceLine>(std::move(ws.next_layer()), one_thread);
  auto task = voice_socket_task(std::move(line), std::move(entry), clock);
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

BrowserVoiceTransport::BrowserVoiceTransport(VoiceOutSender tx, const std::shared_ptr<VoiceLine>& line)
    : tx_(std::move(tx)), line_(line) {}

void BrowserVoiceTransport::queue(VoiceOutMessage m) {
  if (auto line = line_.lock()) {
    line->queue(tx_, std::move(m));
  } else {
    tx_.try_send(std::move(m));
  }
}

void BrowserVoiceTransport::send_audio(std::span<const std::int16_t> samples) {
  auto line = line_.lock();
  if (line && line->on_owner_thread()) {
    frame_.clear();
    audio_frame_append(frame_, samples);
    switch (line->write_now(frame_)) {
      case VoiceLine::Now::sent:
        return;
      case VoiceLine::Now::rest_left:
        line->queue(tx_, VoiceOutMessage{Kind::flush, {}});
        return;
      case VoiceLine::Now::queue:
        line->queue(tx_, VoiceOutMessage{Kind::frame, frame_});
        return;
    }
  }
  VoiceOutMessage m{Kind::frame, {}};
  audio_frame_append(m.bytes, samples);
  queue(std::move(m));
}

void BrowserVoiceTransport::clear() { queue(frame_message(WsOpcode::text, R"({"type":"clear"})")); }

void BrowserVoiceTransport::end(CallStatus status, std::string_view note) {
  std::optional<std::string_view> error;
  if (!note.empty()) error = note;
  queue(frame_message(WsOpcode::text, voice_ended_text(status, error)));
  queue(VoiceOutMessage{Kind::close, ws_close_frame(std::nullopt)});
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
  const bool on_call_loop = inbox && inbox->loop();
  if (on_call_loop) {
    auto moved = socket_moved_to(std::move(socket), inbox->loop());
    if (!moved) co_return;
    socket = std::move(*moved);
  }
  runtime::Clock& clock = state.app.runtime ? state.app.runtime->clock() : runtime::system_clock();
  auto ex = socket.get_executor();
  asio::co_spawn(ex, voice_socket_run(std::move(socket), std::move(request), std::move(*entry), clock, on_call_loop),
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
