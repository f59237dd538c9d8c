/*
 * Runs a websocket client, plain or over TLS, whose reader and writer share one State. Connecting
 * checks the address and headers, opens the transport and performs the upgrade within one time
 * limit, then hands out the two halves. Reads and writes are coroutines spawned on the strand of
 * the State, so its flags need no lock, and the caller resumes on its own executor. Reads merge
 * data messages with the pings and pongs that arrived meanwhile. A timeout, a failed read or a
 * cancelled caller marks the connection broken; a close or end of stream marks it ended.
 */
#include "providers/ws/client.hpp"

#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "i18n/text.hpp"
#include "providers/http/connect.hpp"
#include "runtime/notify.hpp"
#include "util/net_error_text.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kWsUnusable, "providers.ws.unusable", "conexiunea websocket nu mai poate fi folosită",
             "the websocket connection is no longer usable", "la connessione websocket non è più utilizzabile",
             "la conexión websocket ya no se puede usar");
CORVANE_TEXT(kWsBroke, "providers.ws.broke", "conexiunea websocket s-a întrerupt: {}",
             "the websocket connection broke: {}", "la connessione websocket si è interrotta: {}",
             "la conexión websocket se ha interrumpido: {}");
CORVANE_TEXT(kWsControlTooLong, "providers.ws.control_too_long",
             "conținutul unui cadru de control depășește 123 de octeți",
             "a control frame payload is longer than 123 bytes",
             "il contenuto di un frame di controllo supera 123 byte",
             "el contenido de una trama de control supera 123 bytes");
CORVANE_TEXT(kWsSendFailed, "providers.ws.send_failed", "trimiterea pe websocket a eșuat: {}",
             "sending on the websocket failed: {}", "l'invio sul websocket non è riuscito: {}",
             "el envío por el websocket ha fallado: {}");
CORVANE_TEXT(kWsHandshakeSlow, "providers.ws.handshake_slow", "negocierea websocket a durat prea mult",
             "the websocket handshake took too long", "la negoziazione websocket ha richiesto troppo tempo",
             "la negociación websocket ha tardado demasiado");
CORVANE_TEXT(kWsUpgradeRefused, "providers.ws.upgrade_refused", "trecerea la websocket a fost refuzată ({})",
             "the upgrade was refused ({})", "il passaggio a websocket è stato rifiutato ({})",
             "el cambio a websocket se ha rechazado ({})");
CORVANE_TEXT(kWsHandshakeFailed, "providers.ws.handshake_failed", "negocierea websocket a eșuat: {}",
             "the websocket handshake failed: {}", "la negoziazione websocket non è riuscita: {}",
             "la negociación websocket ha fallado: {}");
CORVANE_TEXT(kWsNeedsTls, "providers.ws.needs_tls", "un websocket securizat are nevoie de o configurație TLS",
             "a secure websocket needs a TLS configuration", "un websocket sicuro richiede una configurazione TLS",
             "un websocket seguro necesita una configuración TLS");
CORVANE_TEXT(kWsHeader, "providers.ws.header", "antetul „{}” nu poate fi trimis", "the header \"{}\" cannot be sent",
             "l'intestazione «{}» non può essere inviata", "la cabecera «{}» no se puede enviar");
}  // namespace texts

namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using namespace http_detail;

struct WsTlsConfig {
  std::shared_ptr<ssl::context> context;
};

namespace {

Result<WsTlsConfigRef> make_config(std::string_view extra) {
  std::string error;
  auto ctx = make_tls_context(extra, &error);
  if (!ctx) return app_error_with_message(codes::internal, fmt::format("TLS: {}", error));
  auto cfg = std::make_shared<WsTlsConfig>();
  cfg->context = std::move(ctx);
  return WsTlsConfigRef(std::move(cfg));
}

}  // namespace

Result<WsTlsConfigRef> ws_tls_client_config() { return make_config({}); }
Result<WsTlsConfigRef> ws_tls_client_config_with(std::string_view extra_ca_pem) { return make_config(extra_ca_pem); }

namespace ws_detail {

using Strand = asio::strand<asio::io_context::executor_type>;
using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<ssl::stream<tcp::socket>>;

// The connection, used only on its strand.
struct State {
  explicit State(asio::io_context& io) : strand(asio::make_strand(io)) {}

  Strand strand;
  // At most one of these two is set. Both stay null until the transport is open, which the
  // cancellation handler in on_strand tests for.
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> tls;
  // Not owned: the clock must outlive the connection, because reads keep using it for their
  // limits.
  runtime::Clock* clock = nullptr;
  std::deque<WsMessage> control;  // pings and pongs seen during a read
  std::optional<WsMessage> held;  // a message read behind queued control frames
  // Set once the connection was closed or the stream reached its end. Later reads report it only
  // after the queued messages are out.
  bool ended = false;
  // Set by a read timeout, a read error or a cancelled caller. From then on writes are refused,
  // and so are reads that find nothing queued.
  bool broken = false;
  // Our close handshake: while it runs it owns the reading side (a read
  // waiting meanwhile is aborted), so the reader learns the peer's answer
  // from it once it is done.
  bool closing = false;
  bool close_done = false;
  bool close_answered = false;  // the peer's close frame came back
  runtime::Notify close_finished;

  // TLS adds one layer between the websocket and the socket, hence the second step. One of the
  // streams must exist, or this dereferences null.
  tcp::socket& socket() { return tls ? tls->next_layer().next_layer() : plain->next_layer(); }

  // The callback holds a bare `this`; the State owns the stream that stores it, so the pointer
  // stays valid as long as the stream does. Beast invokes it during reads, and the payload is
  // copied into the queue. Close frames are left to the read error that reports them.
  void install_control_callback() {
    auto cb = [this](websocket::frame_type kind, boost::beast::string_view payload) {
      if (kind == websocket::frame_type::ping)
        control.push_back({WsMessage::Kind::ping, std::string(payload), 0});
      else if (kind == websocket::frame_type::pong)
        control.push_back({WsMessage::Kind::pong, std::string(payload), 0});
    };
    if (tls) tls->control_callback(cb);
    else plain->control_callback(cb);
  }
};

}  // namespace ws_detail

namespace {

using ws_detail::State;

template <typename Ws>
asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> ws_read(Ws& ws, boost::beast::flat_buffer& buf) {
  auto op = ws.async_read(buf, asio::as_tuple(asio::use_awaitable));
  co_return co_await std::move(op);
}

// Runs on the strand.
asio::awaitable<HttpResult<WsReader::Read>> read_on_strand(std::shared_ptr<State> st,
                                                           std::optional<runtime::Duration> limit) {
  using Read = WsReader::Read;
  // Queued control frames go before the held message, because they arrived first. A ping followed
  // by a text within one read gives the ping at once, then the text on the next call without
  // touching the socket.
  auto take_control = [&]() -> std::optional<Read> {
    if (!st->control.empty()) {
      Read r{Read::Status::message, std::move(st->control.front())};
      st->control.pop_front();
      return r;
    }
    if (st->held) {
      Read r{Read::Status::message, std::move(*st->held)};
      st->held.reset();
      return r;
    }
    return std::nullopt;
  };
  // This must come before the state checks: a close message held behind a pong is still owed to
  // the reader although `ended` is already set.
  if (auto r = take_control()) co_return *r;
  if (st->ended) co_return Read{Read::Status::ended, {}};
  if (st->broken) co_return HttpError::request(i18n::tr(texts::kWsUnusable));
  auto ex = co_await asio::this_coro::executor;
  runtime::Clock& clock = *st->clock;
  // Aborting the socket makes the waiting read complete with an error, which is how a limit
  // interrupts it. The lambda shares ownership, so the State still exists when it fires.
  Deadline deadline(clock, ex, limit ? std::optional(clock.now() + *limit) : std::nullopt, [st] {
    http_detail::socket_abort(st->socket());
  });
  boost::beast::flat_buffer buf;
  std::tuple<boost::system::error_code, std::size_t> r;
  if (st->tls) r = co_await ws_read(*st->tls, buf);
  else r = co_await ws_read(*st->plain, buf);
  deadline.disarm();
  auto ec = std::get<0>(r);
  // Tested before the error code, since the abort itself shows up there. The read may have stopped
  // in the middle of a frame, so the connection is not used again.
  if (deadline.fired()) {
    st->broken = true;
    co_return Read{Read::Status::timed_out, {}};
  }
  std::optional<WsMessage> message;
  if (ec == asio::error::operation_aborted && st->closing) {
    // Our own close took the reading side over: its answer is the reader's.
    if (!st->close_done) {
      auto wait = st->close_finished.notified();
      co_await std::move(wait);
    }
    st->ended = true;
    // Without an answer from the peer there is no close message, just the end.
    if (st->close_answered) {
      const auto& reason = st->tls ? st->tls->reason() : st->plain->reason();
      message = WsMessage{WsMessage::Kind::close, std::string(reason.reason.c_str()), reason.code};
    }
  } else if (ec == websocket::error::closed) {
    // A close by the peer arrives as an error code. It is passed on as a message with code and
    // reason, and a later read reports the end.
    st->ended = true;
    const auto& reason = st->tls ? st->tls->reason() : st->plain->reason();
    message = WsMessage{WsMessage::Kind::close, std::string(reason.reason.c_str()), reason.code};
  } else if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == asio::ssl::error::stream_truncated) {
    // The transport ended without a close frame, so the reader gets `ended` and no close message.
    st->ended = true;
  } else if (ec) {
    st->broken = true;
    co_return HttpError::request(i18n::tr(texts::kWsBroke, net_error_text(ec)));
  } else {
    const bool text = st->tls ? st->tls->got_text() : st->plain->got_text();
    message = WsMessage{text ? WsMessage::Kind::text : WsMessage::Kind::binary,
                        boost::beast::buffers_to_string(buf.data()), 0};
  }
  // Frames queued during this read came ahead of its result, so the result waits in `held`. After
  // a bare end of stream there is nothing to hold, and once the queue is empty the reader finds
  // `ended`.
  if (!st->control.empty()) {
    st->held = std::move(message);
    co_return *take_control();
  }
  if (message) co_return Read{Read::Status::message, std::move(*message)};
  co_return Read{Read::Status::ended, {}};
}

enum class WriteKind { text, binary, ping, pong, close };

// The pending operation refers to `data` without copying a text or binary payload, so it must stay
// alive meanwhile; write_on_strand keeps it in its own frame until this returns.
template <typename Ws>
asio::awaitable<boost::system::error_code> ws_write(Ws& ws, WriteKind kind, const std::string& data, std::uint16_t code) {
  using asio::as_tuple;
  using asio::use_awaitable;
  switch (kind) {
    case WriteKind::text:
    case WriteKind::binary: {
      // The text or binary mark stays on the stream between messages, so it is set before each
      // data write.
      ws.text(kind == WriteKind::text);
      auto op = ws.async_write(asio::buffer(data), as_tuple(use_awaitable));
      auto [ec, n] = co_await std::move(op);
      co_return ec;
    }
    case WriteKind::ping: {
      auto op = ws.async_ping(websocket::ping_data(data.c_str()), as_tuple(use_awaitable));
      auto [ec] = co_await std::move(op);
      co_return ec;
    }
    case WriteKind::pong: {
      auto op = ws.async_pong(websocket::ping_data(data.c_str()), as_tuple(use_awaitable));
      auto [ec] = co_await std::move(op);
      co_return ec;
    }
    case WriteKind::close: {
      auto op = ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), data.c_str()), as_tuple(use_awaitable));
      auto [ec] = co_await std::move(op);
      co_return ec;
    }
  }
  co_return boost::system::error_code{};
}

asio::awaitable<HttpResult<bool>> write_on_strand(std::shared_ptr<State> st, WriteKind kind, std::string data,
                                                  std::uint16_t code) {
  if (st->broken) co_return HttpError::request(i18n::tr(texts::kWsUnusable));
  // A control frame carries at most 125 bytes and a close code takes two of them, which leaves 123
  // for the reason. Pings and pongs are held to the same limit.
  if ((kind == WriteKind::ping || kind == WriteKind::pong || kind == WriteKind::close) && data.size() > 123)
    co_return HttpError::request(i18n::tr(texts::kWsControlTooLong));
  const bool close = kind == WriteKind::close;
  // Set before the close starts, so that a read it aborts finds the flag and waits for the result
  // instead of reporting a fault.
  if (close) st->closing = true;
  auto ec = st->tls ? co_await ws_write(*st->tls, kind, data, code) : co_await ws_write(*st->plain, kind, data, code);
  if (close) {
    // Both flags are written before the wake-up, so a waiting reader sees the outcome. This runs
    // after a failed close too; otherwise that reader would go on waiting.
    st->close_done = true;
    st->close_answered = !ec;
    st->close_finished.notify_one();
  }
  if (ec) co_return HttpError::request(i18n::tr(texts::kWsSendFailed, net_error_text(ec)));
  co_return true;
}

// Runs `op` on the connection's strand and resumes the caller on its own executor.
template <typename T>
asio::awaitable<std::optional<T>> wrapped(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
// The caller's cancellation never reaches asio's co_spawn: Boost 1.81
// forwards it through a pointer into the spawned operation's handler, which
// is gone when the operation completes as the cancellation comes (a use
// after free). A cancelled caller instead breaks the connection on its
// strand, so the operation fails at once and the caller unwinds.
template <typename T>
asio::awaitable<T> on_strand(const std::shared_ptr<State>& st, asio::awaitable<T> op) {
  // co_spawn wants a default-constructible result.
  auto inner = wrapped(std::move(op));
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot slot = cs.slot();
  if (slot.is_connected()) {
    std::weak_ptr<State> weak = st;
    slot.assign([weak](asio::cancellation_type_t) {
      auto s = weak.lock();
      if (!s) return;
      // Cancellation can come from outside the strand, where the State must not be touched. The
      // shared pointer keeps the State alive until the posted work has run.
      asio::post(s->strand, [s] {
        if (!s->plain && !s->tls) return;  // still connecting: its own limit ends it
        s->broken = true;
        http_detail::socket_abort(s->socket());
      });
    });
  }
  auto spawned = asio::co_spawn(st->strand, std::move(inner),
                                asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  std::optional<T> r = co_await std::move(spawned);
  // Removed once the operation is over, so that a later cancellation of the same caller does not
  // break a connection this call has finished with.
  if (slot.is_connected()) slot.clear();
  co_return std::move(*r);
}

}  // namespace

asio::awaitable<HttpResult<WsReader::Read>> WsReader::next(std::optional<runtime::Duration> limit) {
  if (!st_) co_return Read{Read::Status::ended, {}};
  // Asio awaitables start lazily, so nothing of the read runs until on_strand spawns it.
  auto op = read_on_strand(st_, limit);
  auto run = on_strand(st_, std::move(op));
  co_return co_await std::move(run);
}

// The text is taken by value and moved into the write, so its bytes last until the write
// completes, whatever the caller does with its own string.
asio::awaitable<HttpResult<bool>> WsWriter::send_text(std::string text) {
  auto op = write_on_strand(st_, WriteKind::text, std::move(text), 0);
  auto run = on_strand(st_, std::move(op));
  co_return co_await std::move(run);
}
asio::awaitable<HttpResult<bool>> WsWriter::send_binary(std::string bytes) {
  auto op = write_on_strand(st_, WriteKind::binary, std::move(bytes), 0);
  auto run = on_strand(st_, std::move(op));
  co_return co_await std::move(run);
}
asio::awaitable<HttpResult<bool>> WsWriter::ping(std::string payload) {
  auto op = write_on_strand(st_, WriteKind::ping, std::move(payload), 0);
  auto run = on_strand(st_, std::move(op));
  co_return co_await std::move(run);
}
asio::awaitable<HttpResult<bool>> WsWriter::pong(std::string payload) {
  auto op = write_on_strand(st_, WriteKind::pong, std::move(payload), 0);
  auto run = on_strand(st_, std::move(op));
  co_return co_await std::move(run);
}
asio::awaitable<HttpResult<bool>> WsWriter::close(std::uint16_t code, std::string reason) {
  auto op = write_on_strand(st_, WriteKind::close, std::move(reason), code);
  auto run = on_strand(st_, std::move(op));
  co_return co_await std::move(run);
}

namespace {

template <typename Ws>
asio::awaitable<boost::system::error_code> ws_handshake(Ws& ws, websocket::response_type& res, const Target& t) {
  auto op = ws.async_handshake(res, t.host_header, t.resource, asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(op);
  co_return ec;
}

template <typename Ws>
void prepare(Ws& ws, const std::vector<HttpHeader>& headers) {
  // The decorator is applied to the handshake request and works from its own copy of the headers.
  // `set` replaces a field of the same name, so a User-Agent given by the caller wins over the
  // default.
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    req.set(http::field::user_agent, kProviderUserAgent);
    for (const auto& h : headers) req.set(h.name, h.value);
  }));
  ws.read_message_max(kHttpBodyLimit);
  // A message leaves as one frame instead of being split by the write buffer size.
  ws.auto_fragment(false);
}

asio::awaitable<WsConnectResult> connect_on_strand(std::shared_ptr<State> st, Target target, WsConnectOptions opts) {
  runtime::Clock& clock = *st->clock;
  auto failed = [](std::string d) { return WsConnectError{WsConnectError::Kind::failed, 0, {}, std::move(d)}; };
  // One end time covers both opening and handshake: with a limit of 10 seconds and 3 spent on
  // opening, 7 are left for the upgrade.
  const TimePoint at = clock.now() + opts.connect_timeout;
  // The spec holds pointers into `opts`, which lives in this frame while the connection opens.
  ConnectSpec spec{&clock, opts.connect_timeout, at, &opts.resolve,
                   opts.tls ? opts.tls->context.get() : nullptr};
  auto open = open_connection(target, spec);
  auto opened = co_await std::move(open);
  if (!opened) {
    if (opened.error().kind == HttpError::Kind::timeout)
      co_return WsConnectError{WsConnectError::Kind::timeout, 0, {}, opened.error().description};
    co_return failed(opened.error().description);
  }
  auto conn = std::move(opened).value();
  // Once a stream is stored, a cancelled caller can abort its socket. The options are set before
  // the handshake because the header decorator takes part in it.
  if (conn->tls) {
    st->tls = std::make_unique<ws_detail::TlsWs>(std::move(*conn->tls));
    prepare(*st->tls, opts.headers);
  } else {
    st->plain = std::make_unique<ws_detail::PlainWs>(std::move(*conn->plain));
    prepare(*st->plain, opts.headers);
  }
  auto ex = co_await asio::this_coro::executor;
  Deadline deadline(clock, ex, at, [&] {
    http_detail::socket_abort(st->socket());
  });
  websocket::response_type res;
  auto ec = st->tls ? co_await ws_handshake(*st->tls, res, target) : co_await ws_handshake(*st->plain, res, target);
  deadline.disarm();
  if (deadline.fired())
    co_return WsConnectError{WsConnectError::Kind::timeout, 0, {}, i18n::tr(texts::kWsHandshakeSlow)};
  if (ec == websocket::error::upgrade_declined || (ec && res.result_int() != 0 && res.result_int() != 101)) {
    // Status and body travel with the error so that a caller can show the server's own answer, as
    // deepgram_flux_connect_error does.
    co_return WsConnectError{WsConnectError::Kind::refused, static_cast<std::uint16_t>(res.result_int()),
                             util::utf8_lossy(res.body()), i18n::tr(texts::kWsUpgradeRefused, res.result_int())};
  }
  if (ec) co_return failed(i18n::tr(texts::kWsHandshakeFailed, net_error_text(ec)));
  st->install_control_callback();
  // Both halves share the State, so it lives at least as long as either of them.
  co_return WsConnection{WsReader(st), WsWriter(st)};
}

}  // namespace

asio::awaitable<WsConnectResult> ws_connect(std::string url, WsConnectOptions options) {
  auto target = parse_target(url, true);
  if (!target) co_return WsConnectError{WsConnectError::Kind::failed, 0, {}, target.error().description};
  if (target->tls && !options.tls)
    co_return WsConnectError{WsConnectError::Kind::failed, 0, {}, i18n::tr(texts::kWsNeedsTls)};
  for (const auto& h : options.headers) {
    // The explicit lengths 3 and 6 are needed because both sets end in a NUL, which a view made
    // from the plain literal would leave out. A line break inside a value would start a new header
    // line.
    if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos || h.name.empty() ||
        h.name.find_first_of(std::string_view(" \t\r\n:\0", 6)) != std::string::npos)
      co_return WsConnectError{WsConnectError::Kind::failed, 0, {},
                               i18n::tr(texts::kWsHeader, util::utf8_lossy(h.name))};
  }
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<State>(io_of(ex));
  st->clock = options.clock ? options.clock : &runtime::system_clock();
  auto op = connect_on_strand(st, std::move(*target), std::move(options));
  auto run = on_strand(st, std::move(op));
  co_return co_await std::move(run);
}

}  // namespace corvane
