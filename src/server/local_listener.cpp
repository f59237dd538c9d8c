/*
 * Serves HTTP on loopback from one io_context run by one thread: a connection gets one request,
 * either a GET for the monitor path, handed with its stream to local_monitor_upgrade, or one
 * answered with 404. LocalListener::start binds the port and starts the thread; stop ends the loop
 * and joins it. The application's functions wrap these two and keep the listener in the
 * application state as an untyped handle, under that state's mutex. The start-up hook goes through
 * the same function.
 */
#include "server/local_listener.hpp"

#include <chrono>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>

#include "i18n/text.hpp"
#include "lib/app_state.hpp"
#include "lib/log.hpp"
#include "server/monitor_socket.hpp"
#include "startup/startup_hooks.hpp"

namespace corvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

CORVANE_TEXT(kListenerFailed, "server.local_listener_failed",
             "Serverul local nu a putut porni pe 127.0.0.1:{}: {}",
             "The local server couldn't start on 127.0.0.1:{}: {}",
             "Il server locale non è potuto partire su 127.0.0.1:{}: {}",
             "El servidor local no ha podido iniciarse en 127.0.0.1:{}: {}");

// Members are destroyed last to first, and the order counts: the acceptor goes before its ioc, and
// ioc, which frees the coroutines still suspended, before the monitor they refer to. The thread
// must be joined by then, or its destructor terminates the program.
struct LocalListener::Impl {
  std::shared_ptr<engine::CallMonitor> monitor;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread thread;
  std::once_flag stopped;

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    // One deadline for head and body together. Running past it, or past a limit above, fails the
    // read, and the connection closes without an answer.
    stream.expires_after(std::chrono::seconds(30));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // The deadline would otherwise carry over to later operations on the stream, the monitor's
    // long-lived ones included.
    stream.expires_never();
    http::request<http::string_body> req = parser.release();
    // A view into req, so it is used only before req is moved. The query is not part of path():
    // "/local/monitor?x=1" still matches, while a target that is not in origin form gets the 404.
    auto url = boost::urls::parse_origin_form(req.target());
    if (req.method() == http::verb::get && url && url->path() == kMonitorPath) {
      co_await local_monitor_upgrade(std::move(stream), std::move(req), *monitor);
      co_return;
    }
    http::response<http::string_body> res{http::status::not_found, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = "not found";
    res.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Each connection on a strand of its own: its socket's reader and
      // writer share it.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      // The socket's own strand, so that serve runs where its reads and writes complete.
      auto ex = socket.get_executor();
      asio::co_spawn(ex, serve(std::move(socket)), asio::detached);
    }
  }
};

LocalListener::LocalListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalListener::~LocalListener() { stop(); }

std::uint16_t LocalListener::port() const { return impl_->port; }

// Not to be called on the listener's own thread, which it joins. A second caller arriving
// meanwhile waits in call_once until the first is done.
void LocalListener::stop() {
  std::call_once(impl_->stopped, [this] {
    asio::post(impl_->ioc, [this] {
      beast::error_code ignored;
      impl_->acceptor.close(ignored);
    });
    impl_->ioc.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
  });
}

Result<std::unique_ptr<LocalListener>> LocalListener::start(std::uint16_t port,
                                                            std::shared_ptr<engine::CallMonitor> monitor) {
  auto impl = std::make_unique<Impl>();
  impl->monitor = std::move(monitor);
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  beast::error_code ec;
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // No thread exists yet, so impl can simply be destroyed. ec holds the first step that failed, as
  // the later ones are skipped.
  if (ec) return app_error_new(codes::internal, i18n::tr(kListenerFailed, port, ec.message()));
  // Read back from the socket: for port 0 the system has chosen the number.
  impl->port = impl->acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  // Spawned before the thread starts: run() returns at once when it finds no work.
  asio::co_spawn(raw->ioc, raw->accept_loop(), asio::detached);
  raw->thread = std::thread([raw] { raw->ioc.run(); });
  return std::unique_ptr<LocalListener>(new LocalListener(std::move(impl)));
}

Status local_listener_run(AppState& state, std::uint16_t port) {
  auto& control = state.local_listener;
  // Held across the start, so two callers cannot both find it stopped and start two listeners.
  std::lock_guard lock(control.mu);
  if (control.running) return {};
  auto started = LocalListener::start(port, state.engine.monitor);
  if (!started) {
    control.error = started.error().message;
    log::error("server", "{}", started.error().message);
    return started.error();
  }
  std::shared_ptr<LocalListener> listener = std::move(started).value();
  control.port = listener->port();
  control.error.reset();
  control.running = true;
  control.handle = listener;
  log::info("server", "ascultare apeluri: ws://127.0.0.1:{}{}", control.port, kMonitorPath);
  return {};
}

void local_listener_stop(AppState& state) {
  std::shared_ptr<void> handle;
  {
    std::lock_guard lock(state.local_listener.mu);
    // Moved out so that the join happens without the mutex; a second call finds no handle and does
    // nothing.
    handle = std::move(state.local_listener.handle);
    state.local_listener.running = false;
  }
  if (handle) std::static_pointer_cast<LocalListener>(handle)->stop();
}

namespace {

// The program's start-up starts the listener; tools and tests start it
// themselves when they need it.
const bool registered = startup::startup_hooks_edit([](startup::StartupHooks& h) {
  // The result can be dropped: a failure is already logged and kept in the status.
  h.server_run = [](const startup::StartupContext& ctx, std::uint16_t port) {
    if (ctx.app.state) (void)local_listener_run(*ctx.app.state, port);
  };
});

}  // namespace

}  // namespace corvane::server
