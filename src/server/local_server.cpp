#include "server/local_server.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "i18n/phrase.hpp"
#include "i18n/text.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "app/server_state.hpp"
#include "runtime/accept_backoff.hpp"
#include "runtime/listener_full_log.hpp"
#include "runtime/listener_room.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "server/http_connection.hpp"
#include "server/routes.hpp"
#include "util/close_on_exec.hpp"

namespace corvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

CORVANE_TEXT(kPortInUse, "server.port_in_use",
             "Portul {} este ocupat de altă aplicație. Alege alt port în Setări → Webhooks și API.",
             "Port {} is in use by another app. Choose another port in Settings → Webhooks & API.",
             "La porta {} è occupata da un'altra app. Scegli un'altra porta in Impostazioni → Webhook e API.",
             "El puerto {} está ocupado por otra app. Elige otro puerto en Ajustes → Webhooks y API.");
CORVANE_TEXT(kCouldNotStart, "server.could_not_start",
             "Serverul local nu a putut porni pe portul {}: {}",
             "The local server couldn't start on port {}: {}",
             "Il server locale non si è avviato sulla porta {}: {}",
             "El servidor local no se ha podido iniciar en el puerto {}: {}");

namespace {

constexpr auto kRestartPause = std::chrono::milliseconds(200);

using util::close_on_exec;

// One started server: its listener, its route table and the connections it
// accepted. The accept loop and every connection hold it.
class ServerInstance : public std::enable_shared_from_this<ServerInstance> {
 public:
  // Takes each call loop once: a whole turn of call_io leaves the calls'
  // turn where it was, so connections go round the loops on a count of
  // their own and never push the calls onto fewer loops.
  ServerInstance(runtime::Runtime& rt, tcp::acceptor acceptor, std::shared_ptr<const Router> router)
      : rt_(rt), acceptor_(std::move(acceptor)), router_(std::move(router)) {
    for (unsigned i = 0; i < rt.call_loops(); ++i) {
      asio::io_context* loop = &rt.call_io();
      if (std::find(loops_.begin(), loops_.end(), loop) == loops_.end()) loops_.push_back(loop);
    }
  }

  // A task of the runtime: its shutdown cancels a pending accept and waits
  // for the loop to end while every loop is still there (an accept left in
  // the queue would be destroyed with a socket of a call loop already gone).
  void start() { runtime::spawn(rt_.io(), accept_loop(shared_from_this())).detach(); }

  // Stops accepting and closes the connections waiting between requests.
  void stop() {
    if (stopping_->exchange(true)) return;
    auto self = shared_from_this();
    asio::post(acceptor_.get_executor(), [self] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
    });
    left_.notify_one();  // an accept loop waiting for room ends
    std::vector<std::shared_ptr<HttpConnection>> open;
    {
      std::lock_guard lock(mu_);
      for (auto& weak : connections_) {
        if (auto c = weak.lock()) open.push_back(std::move(c));
      }
      connections_.clear();
    }
    for (auto& c : open) asio::post(c->executor(), [c] { c->close_if_idle(); });
  }

 private:
  // The loop holds the instance: it lives until its listener is closed.
  static asio::awaitable<void> accept_loop(std::shared_ptr<ServerInstance> self) {
    auto& acceptor = self->acceptor_;
    // The listener closes with the loop, however it ends (the runtime's
    // shutdown destroys it at its wait): an open connection still holds the
    // instance, and it would go on listening until that connection ends.
    struct CloseAtEnd {
      tcp::acceptor& acceptor;
      ~CloseAtEnd() {
        beast::error_code ignored;
        acceptor.close(ignored);
      }
    } close_at_end{acceptor};
    runtime::AcceptBackoff backoff("server", "server", self->rt_.clock());
    for (;;) {
      // Full: the new connections wait in the listen queue until one can
      // be closed for them (or, with every one kept, the next is refused).
      bool refuse = false;
      for (;;) {
        const Room room = self->room_for_next();
        if (room.ready) break;
        if (!room.look_again) {
          refuse = true;
          break;
        }
        auto wait = runtime::room_wait(self->rt_.clock(), *room.look_again, self->left_);
        co_await std::move(wait);
        if (!acceptor.is_open() || self->stopping_->load()) co_return;
      }
      auto [ec, socket] =
          co_await acceptor.async_accept(self->connection_executor(), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (!acceptor.is_open() || self->stopping_->load()) co_return;
        auto pause = backoff.failed(ec);
        co_await std::move(pause);
        continue;
      }
      backoff.accepted();
      if (refuse) {
        self->full_log_.full(kServerConnectionsMax, runtime::RoomAction::closed_newcomer);
        continue;  // closed unanswered as it goes
      }
      close_on_exec(socket.native_handle());
      socket.set_option(tcp::no_delay(true), ec);
      auto connection =
          std::make_shared<HttpConnection>(beast::tcp_stream(std::move(socket)), ConnectionTimes{},
                                                         self->rt_.clock(), &self->left_, self->upgrades_);
      self->admit(connection);
      asio::co_spawn(connection->executor(), serve(self, connection), asio::detached);
    }
  }

  struct Room {
    bool ready = false;                            // the next connection may come in
    std::optional<runtime::TimePoint> look_again;  // not ready: when room may be made
  };

  // What room_choose makes of the connections held now (`open` keeps them
  // alive meanwhile). Under mu_.
  runtime::RoomChoice choose_locked(std::vector<std::shared_ptr<HttpConnection>>& open) {
    std::vector<const runtime::ConnectionProgress*> progress;
    open.reserve(connections_.size());
    progress.reserve(connections_.size());
    for (auto& w : connections_) {
      open.push_back(w.lock());
      progress.push_back(open.back() ? &open.back()->progress() : nullptr);
    }
    return runtime::room_choose(progress, rt_.clock().now());
  }

  // Before an accept: below kServerConnectionsMax, with a connection that
  // may be closed for the next one, or, while none can be, below the cap and
  // its overflow, it may come in.
  Room room_for_next() {
    std::vector<std::shared_ptr<HttpConnection>> open;
    runtime::RoomChoice choice;
    std::size_t held = 0;
    {
      std::lock_guard lock(mu_);
      std::erase_if(connections_, [](const auto& w) { return w.expired(); });
      held = connections_.size();
      if (held < kServerConnectionsMax) return {true, std::nullopt};
      choice = choose_locked(open);
    }
    if (choice.victim) return {true, std::nullopt};
    if (choice.look_again && held < kServerConnectionsMax + kServerConnectionsOver) return {true, std::nullopt};
    if (choice.look_again) full_log_.full(held, runtime::RoomAction::queued);
    return {false, choice.look_again};
  }

  // Keeps a new connection in the list; at the cap, the connection that
  // room_choose picks is closed for it (with none, the list is over the cap
  // by this one until room is made).
  void admit(const std::shared_ptr<HttpConnection>& connection) {
    std::vector<std::shared_ptr<HttpConnection>> open;
    std::shared_ptr<HttpConnection> evicted;
    runtime::RoomChoice choice;
    std::size_t held = 0;
    {
      std::lock_guard lock(mu_);
      std::erase_if(connections_, [](const auto& w) { return w.expired(); });
      held = connections_.size();
      if (held >= kServerConnectionsMax) {
        choice = choose_locked(open);
        if (choice.victim && open[*choice.victim]->progress().take_for_room(choice.phase)) {
          evicted = open[*choice.victim];
          connections_.erase(connections_.begin() + std::ptrdiff_t(*choice.victim));
        }
      }
      connections_.push_back(connection);
    }
    if (!evicted) return;
    full_log_.full(held, choice.why == runtime::RoomVictim::sent_nothing ? runtime::RoomAction::closed_sent_nothing
                                                                         : runtime::RoomAction::closed_slowest);
    asio::post(evicted->executor(), [evicted] { evicted->close_for_room(); });
  }

  static asio::awaitable<void> serve(std::shared_ptr<ServerInstance> self, std::shared_ptr<HttpConnection> c) {
    auto op = c->serve(self->router_, self->stopping_);
    co_await std::move(op);
    c.reset();
    self->left_.notify_one();  // a full listener may take the next one now
  }

  // Where a new connection runs: the call loops in turn, or without them
  // the network threads in turn, each running a context of its own, so
  // that a request is read, answered and written on one thread and a
  // websocket's reader and writer never run at once. Only the accept loop
  // calls it.
  asio::any_io_executor connection_executor() {
    if (loops_.empty()) return rt_.network_io().get_executor();
    return loops_[next_loop_++ % loops_.size()]->get_executor();
  }

  runtime::Runtime& rt_;
  std::vector<asio::io_context*> loops_;
  std::size_t next_loop_ = 0;
  tcp::acceptor acceptor_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mu_;
  std::vector<std::weak_ptr<HttpConnection>> connections_;
  runtime::Notify left_;  // a connection ended, or may be closed at once
  std::shared_ptr<UpgradeShare> upgrades_ = std::make_shared<UpgradeShare>(kServerUpgradesKept);
  runtime::ListenerFullLog full_log_{"server", "server", rt_.clock()};
};

// A listener on 127.0.0.1:port, or the bind error.
tcp::acceptor bind_loopback(asio::io_context& io, std::uint16_t port, beast::error_code& ec) {
  tcp::acceptor acceptor(asio::make_strand(io));
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(ep.protocol(), ec);
  if (!ec) close_on_exec(acceptor.native_handle());
  // A restart binds its old port again while connections of the stopped
  // instance are still closing.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return acceptor;
}

}  // namespace

void server_run(const App& app, std::uint16_t port) {
  if (!app.state || !app.runtime) {
    log::error("server", "server: fără starea aplicației sau fără runtime, serverul local nu pornește");
    return;
  }
  RouterState rs{app, app.state, port};
  beast::error_code ec;
  tcp::acceptor acceptor = bind_loopback(app.runtime->io(), port, ec);
  services::ServerStatus status;
  std::unique_ptr<ServerStopHandle> stop_handle;
  if (ec) {
    const bool taken = ec == asio::error::address_in_use || ec == asio::error::access_denied;
    i18n::Phrase words = taken ? i18n::phrase(kPortInUse, port) : i18n::phrase(kCouldNotStart, port, ec.message());
    std::string message = i18n::phrase_text(words);
    log::error("server", "server: {}", message);
    status = services::ServerStatus{false, port, server_local_url(port), std::move(message), std::move(words)};
  } else {
    beast::error_code local;
    const auto endpoint = acceptor.local_endpoint(local);
    const std::uint16_t held = local ? port : endpoint.port();
    rs.port = held;
    auto instance =
        std::make_shared<ServerInstance>(*app.runtime, std::move(acceptor), server_router_build(std::move(rs)));
    std::weak_ptr<ServerInstance> weak = instance;
    stop_handle = std::make_unique<ServerStopHandle>([weak] {
      if (auto i = weak.lock()) i->stop();
    });
    instance->start();
    log::info("server", "server: ascult pe {}", server_local_url(held));
    status = services::ServerStatus{true, held, server_local_url(held), std::nullopt};
  }
  std::unique_ptr<ServerStopHandle> displaced;
  {
    std::lock_guard lock(app.state->server.mu);
    app.state->server.status = status;
    displaced = std::exchange(app.state->server.stop_handle, std::move(stop_handle));
  }
  displaced.reset();  // stops the instance it belonged to
  events_emit_server_status(app, status);
}

void server_stop(const App& app) {
  if (!app.state) return;
  std::unique_ptr<ServerStopHandle> handle;
  {
    std::lock_guard lock(app.state->server.mu);
    handle = std::move(app.state->server.stop_handle);
    if (app.state->server.status) app.state->server.status->running = false;
  }
  if (handle) handle->fire();
}

asio::awaitable<void> server_restart(App app, std::uint16_t port) {
  server_stop(app);
  if (app.runtime) {
    auto pause = runtime::sleep_for(app.runtime->clock(), kRestartPause);
    co_await std::move(pause);
  }
  server_run(app, port);
}

void server_restart_spawn(const App& app, std::uint16_t port) {
  if (!app.runtime) return;
  app.runtime->spawn(server_restart(app, port)).detach();
}

}  // namespace corvane::server
