#include "server/local_server.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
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
#include "runtime/descriptor_room.hpp"
#include "runtime/listener_full_log.hpp"
#include "runtime/listener_room.hpp"
#include "runtime/notify.hpp"
#include "runtime/peer_account.hpp"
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
    if (room_.places < kServerConnectionsMax || room_.waiting < kServerWaiting) say_room();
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
    left_.notify_one();  // the waiting ones are let go
    queue_moved_.notify_one();  // and the newcomer held
    auto self = shared_from_this();
    asio::post(acceptor_.get_executor(), [self] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
    });
    std::vector<std::shared_ptr<HttpConnection>> open;
    {
      std::lock_guard lock(mu_);
      for (auto& held : connections_) {
        if (auto c = held.connection.lock()) open.push_back(std::move(c));
      }
      connections_.clear();
    }
    for (auto& c : open) asio::post(c->executor(), [c] { c->close_if_idle(); });
  }

 private:
  // The loop holds the instance: it lives until its listener is closed.
  // It takes every connection as it comes: each goes to its account's room,
  // waits its turn (the owner's) or is closed at once; none is left in the
  // listen queue, where another account's would come before the owner's,
  // but while the owner's room and its queue are full and none of its
  // places can turn over at once (runtime::room_hold_newcomer): a newcomer
  // taken then would only be closed unanswered.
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
      auto [ec, socket] =
          co_await acceptor.async_accept(self->connection_executor(), asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (!acceptor.is_open() || self->stopping_->load()) co_return;
        // Out of descriptors: one held goes, for the newcomer in the listen
        // queue, rather than all of them waiting there.
        if (runtime::accept_error_is_exhaustion(ec)) {
          std::lock_guard lock(self->mu_);
          self->follow_limit();
        }
        if (runtime::accept_error_is_exhaustion(ec) && self->close_held_at_once()) {
          backoff.counted(ec);
          auto freed = runtime::room_wait(self->rt_.clock(), self->rt_.clock().now() + runtime::kRoomRecheck,
                                          self->left_);
          co_await std::move(freed);
          continue;
        }
        auto pause = backoff.failed(ec);
        co_await std::move(pause);
        continue;
      }
      backoff.accepted();
      const runtime::PeerRoom room = self->accounts_.room_of(socket.native_handle());
      close_on_exec(socket.native_handle());
      socket.set_option(tcp::no_delay(true), ec);
      auto connection =
          std::make_shared<HttpConnection>(beast::tcp_stream(std::move(socket)), ConnectionTimes{},
                                                         self->rt_.clock(), &self->left_, self->upgrades_, self->vouches_);
      if (!self->take(connection, room)) {
        auto held = runtime::room_hold_newcomer(self->rt_.clock(), self->queue_moved_,
                                                [&] { return self->take(connection, room, true); });
        co_await std::move(held);
      }
    }
  }

  struct Held {
    std::weak_ptr<HttpConnection> connection;
    runtime::PeerRoom room;
  };
  struct Waiting {
    std::shared_ptr<HttpConnection> connection;
    runtime::TimePoint since;  // when it was taken
    // Its whole request is in, behind others that waited already: it waits
    // only for a place over the room, ahead of the unfinished ones.
    bool whole = false;
  };

  enum class Admitted : std::uint8_t { in, waits, closed };
  struct Admission {
    Admitted how = Admitted::in;
    std::optional<runtime::TimePoint> next;  // waits: when one may be closable, if nothing moves
  };

  // A new connection: served, closed, or (the owner's, with no room yet)
  // waiting its turn behind the owner's that wait already. False when as
  // many of the owner's wait as may (kServerWaiting, fewer with few
  // descriptors, and those the descriptors left allow over them) and none
  // of its places can turn over at once: the caller holds it, taking no
  // other from the listen queue, and takes it `again` until it is true
  // (runtime::room_hold_newcomer).
  bool take(const std::shared_ptr<HttpConnection>& connection, runtime::PeerRoom room, bool again = false) {
    if (stopping_->load()) return true;  // closed as it goes
    if (room == runtime::PeerRoom::own) {
      std::unique_lock lock(mu_);
      if (!waiting_.empty()) {
        follow_limit();
        // Behind others waiting already, a whole request is answered at
        // once, over the room's places, or waits only for one of those.
        const bool whole = connection->whole_request_waits();
        if (whole && place_over(connection)) {
          lock.unlock();
          asio::co_spawn(connection->executor(), serve(shared_from_this(), connection), asio::detached);
          return true;
        }
        // No room left to wait: a place turns over now, the first waiting
        // takes it, and this one waits behind the others; when none can,
        // it waits over the queue while the descriptors left allow.
        if (waiting_.size() >= room_.waiting) {
          const std::size_t places = room_.places + room_.over;
          lock.unlock();
          const bool turned = close_held_at_once();
          lock.lock();
          if (!turned) {
            overflowed_ = true;
            if (waiting_.size() == room_.waiting) over_queue_ = runtime::descriptors_over_queue(room_.waiting);
            if (waiting_.size() >= room_.waiting + over_queue_) {
              lock.unlock();
              if (!again) full_log_.full(places, runtime::RoomAction::held_back);
              return false;
            }
          }
        }
        queue(connection, whole);
        return true;
      }
    }
    switch (admit(connection, room, {}).how) {
      case Admitted::in:
        asio::co_spawn(connection->executor(), serve(shared_from_this(), connection), asio::detached);
        return true;
      case Admitted::closed:
        return true;  // closed unanswered as it goes
      case Admitted::waits:
        break;
    }
    std::lock_guard lock(mu_);
    full_log_.full(room_.places + room_.over, runtime::RoomAction::queued);
    queue(connection, false);
    return true;
  }

  // Places one of the owner's newcomers over the room's places, if fewer
  // than kRoomAnsweredOver are: its answer ends its connection. The caller
  // serves it. Under mu_.
  bool place_over(const std::shared_ptr<HttpConnection>& connection) {
    const auto own = std::size_t(std::count_if(connections_.begin(), connections_.end(), [](const Held& h) {
      return h.room == runtime::PeerRoom::own && !h.connection.expired();
    }));
    if (own >= room_.places + room_.over + runtime::kRoomAnsweredOver) return false;
    connection->placed();
    connection->answer_once();
    connections_.push_back({connection, runtime::PeerRoom::own});
    return true;
  }

  // Where a whole request waits: behind the first waiting and the whole
  // ones behind it, ahead of the unfinished ones. Under mu_.
  std::deque<Waiting>::iterator whole_place() {
    auto at = waiting_.empty() ? waiting_.end() : waiting_.begin() + 1;
    while (at != waiting_.end() && at->whole) ++at;
    return at;
  }

  // One of the owner's newcomers waits its turn (`whole`: its whole request
  // in, for a place over the room), else watched once: should its whole
  // request come a moment after the accept, behind the first waiting, it is
  // answered at once as it would have been had it come before; what comes
  // first being less, it waits its turn. Under mu_.
  void queue(const std::shared_ptr<HttpConnection>& connection, bool whole) {
    if (waiting_.empty()) {
      pressed_since_ = rt_.clock().now();
      overflowed_ = false;
    }
    connection->queued = true;
    if (!std::exchange(letting_in_, true)) runtime::spawn(rt_.io(), let_in_waiting(shared_from_this())).detach();
    if (whole) {
      waiting_.insert(whole_place(), {connection, rt_.clock().now(), true});
      return;
    }
    waiting_.push_back({connection, rt_.clock().now()});
    asio::post(connection->executor(), [self = weak_from_this(), weak = std::weak_ptr(connection)] {
      const auto connection = weak.lock();
      if (!connection || !connection->queued.load()) return;  // let in, or closed, meanwhile
      // Once: the system tells of bytes waiting for as long as they wait.
      connection->when_bytes_come([self, weak](beast::error_code ec) {
        if (ec) return;  // closed
        if (const auto me = self.lock()) me->answer_queued(weak, true);
      });
    });
  }

  // On the connection's strand, once its first bytes came while it waits
  // its turn (`first`), and once more runtime::kRoomWholeLookAgain later
  // when they were less than a whole request. The room's lock is taken
  // only for a whole request: answered at once, or waiting ahead of the
  // unfinished ones for a place over the room.
  void answer_queued(const std::weak_ptr<HttpConnection>& weak, bool first) {
    const auto connection = weak.lock();
    if (!connection || !connection->queued.load()) return;
    if (!connection->whole_request_waits()) {
      if (!first) return;
      runtime::Clock& clock = rt_.clock();
      asio::co_spawn(
          connection->executor(),
          [self = weak_from_this(), weak, &clock]() -> asio::awaitable<void> {
            co_await runtime::sleep_for(clock, runtime::kRoomWholeLookAgain);
            if (const auto me = self.lock()) me->answer_queued(weak, false);
          },
          asio::detached);
      return;
    }
    std::unique_lock lock(mu_);
    // The first waiting is let in next, by let_in_waiting alone.
    if (!connection->queued.load() || waiting_.front().connection == connection) return;
    const auto at = std::ranges::find(waiting_, connection, &Waiting::connection);
    if (!place_over(connection)) {
      Waiting whole = std::move(*at);
      whole.whole = true;
      waiting_.erase(at);
      waiting_.insert(whole_place(), std::move(whole));
      return;
    }
    waiting_.erase(at);
    connection->queued = false;
    lock.unlock();
    queue_moved_.notify_one();
    asio::co_spawn(connection->executor(), serve(shared_from_this(), connection), asio::detached);
  }

  // The whole requests waiting, placed over the room while it has places
  // over it free: the first waiting, when it is one, and those behind it.
  // Only let_in_waiting calls it. Under mu_.
  std::vector<std::shared_ptr<HttpConnection>> place_whole_waiting() {
    std::vector<std::shared_ptr<HttpConnection>> placed;
    while (!waiting_.empty()) {
      auto at = waiting_.front().whole ? waiting_.begin() : waiting_.begin() + 1;
      if (at == waiting_.end() || !at->whole || !place_over(at->connection)) break;
      at->connection->queued = false;
      placed.push_back(std::move(at->connection));
      waiting_.erase(at);
    }
    return placed;
  }

  // Lets the owner's waiting connections in, oldest first, as room is made
  // (a connection ends, may be closed sooner, or becomes closable under the
  // pressure of those waiting); ends when none waits.
  static asio::awaitable<void> let_in_waiting(std::shared_ptr<ServerInstance> self) {
    runtime::Clock& clock = self->rt_.clock();
    for (;;) {
      std::shared_ptr<HttpConnection> next;
      runtime::RoomPressure pressure;
      std::vector<std::shared_ptr<HttpConnection>> whole;
      {
        std::lock_guard lock(self->mu_);
        if (self->stopping_->load()) {
          for (auto& w : self->waiting_) w.connection->queued = false;
          self->waiting_.clear();
        }
        whole = self->place_whole_waiting();
      }
      if (!whole.empty()) self->queue_moved_.notify_one();
      for (auto& c : whole) asio::co_spawn(c->executor(), serve(self, c), asio::detached);
      {
        std::lock_guard lock(self->mu_);
        if (self->waiting_.empty()) {
          self->letting_in_ = false;
          co_return;
        }
        next = self->waiting_.front().connection;
        pressure = {.waiting = self->waiting_.size(),
                    .waited = clock.now() - self->waiting_.front().since,
                    .places = self->room_.places + self->room_.over,
                    .pressed = self->pressed()};
      }
      const Admission admitted = self->admit(next, runtime::PeerRoom::own, pressure);
      if (admitted.how == Admitted::in) {
        {
          std::lock_guard lock(self->mu_);
          self->waiting_.pop_front();
          next->queued = false;
        }
        self->queue_moved_.notify_one();
        asio::co_spawn(next->executor(), serve(self, next), asio::detached);
        continue;
      }
      // The first has waited its most: a place turns over now.
      if (pressure.waited >= runtime::kRoomWaitedMost && self->close_held_at_once()) continue;
      const runtime::TimePoint recheck = clock.now() + runtime::kRoomRecheck;
      auto wait = runtime::room_wait(clock, admitted.next ? std::min(*admitted.next, recheck) : recheck, self->left_);
      co_await std::move(wait);
    }
  }

  // The room follows the soft limit on open files, read again each time it
  // judges (a call into the system): lowered on the running program, the
  // room is sized again from what is left and shrinks to it (one held goes
  // for each newcomer judged while it holds more, those waiting past it are
  // closed); raised, it grows back. Under mu_.
  void follow_limit() {
    const std::uint64_t allowed = runtime::descriptors_allowed();
    if (allowed == allowed_) return;
    allowed_ = allowed;
    // What the rest of the program holds now (all it holds but this room's),
    // and what the interface's room may take under the same limit.
    const std::uint64_t open = runtime::descriptors_open();
    const std::uint64_t mine = connections_.size() + waiting_.size();
    room_ = server_room_for(allowed, (open > mine ? open - mine : 0) + runtime::descriptors_promised());
    say_room();
    while (waiting_.size() > room_.waiting) {
      waiting_.back().connection->queued = false;
      waiting_.pop_back();  // closed unanswered as it goes
      full_log_.full(room_.places + room_.over, runtime::RoomAction::closed_waiting_full);
      queue_moved_.notify_one();
    }
  }

  // How long newcomers have waited without a break, counted only once the
  // queue has overflowed (newcomers kept over it, or left in the listen
  // queue): a burst larger than the room and its queue, turning the room
  // over in waves. A steady flood
  // the queue holds leaves a request its pause. Under mu_.
  runtime::Duration pressed() const {
    return overflowed_ && !waiting_.empty() ? rt_.clock().now() - pressed_since_ : runtime::Duration(0);
  }

  void say_room() const {
    log::warn("server", "server: {} locuri pentru conexiunile proprii, cât lasă limita de {} descriptori deschiși",
              room_.places + room_.over, allowed_);
  }

  // Keeps a new connection in its room's list. At the room's cap the
  // connection room_choose picks among that room's, under the pressure of
  // the newcomers waiting, is closed for it; the owner's may go over the cap
  // by kServerConnectionsOver while only the protected are left, then wait
  // for one to become closable. Another account's is closed when none of
  // theirs can be.
  Admission admit(const std::shared_ptr<HttpConnection>& connection, runtime::PeerRoom room,
                  const runtime::RoomPressure& pressure) {
    const bool own = room == runtime::PeerRoom::own;
    std::size_t cap = 0;
    std::size_t over = 0;
    auto& full_log = own ? full_log_ : others_full_log_;
    std::shared_ptr<HttpConnection> evicted;
    runtime::RoomChoice choice;
    std::size_t held = 0;
    {
      std::lock_guard lock(mu_);
      std::erase_if(connections_, [](const Held& h) { return h.connection.expired(); });
      follow_limit();
      cap = own ? room_.places : kServerOthersPlaces;
      over = own ? room_.over : 0;
      RoomView view = view_of(room);
      auto& [open, where, progress] = view;
      held = open.size();
      if (held >= cap) {
        choice = runtime::room_choose(progress, rt_.clock().now(), pressure);
        const bool overflow = held < cap + over;
        // Over the cap while only the protected are left, within the overflow.
        if (choice.victim && !(overflow && choice.why == runtime::RoomVictim::held_longest) &&
            open[*choice.victim]->progress().take_for_room(choice.phase)) {
          evicted = open[*choice.victim];
          connections_.erase(connections_.begin() + std::ptrdiff_t(where[*choice.victim]));
          // Past the room (it shrank with the limit): one goes for each
          // judged, the newcomer not yet.
          if (held > cap + over) {
            full_log.full(held, runtime::room_action(choice));
            asio::post(evicted->executor(), [evicted] { evicted->close_for_room(); });
            if (own) return {Admitted::waits, rt_.clock().now()};
            full_log.full(held, runtime::RoomAction::closed_newcomer);
            return {Admitted::closed};
          }
        } else if (!overflow) {
          if (own) return {Admitted::waits, choice.next};
          full_log.full(held, runtime::RoomAction::closed_newcomer);
          return {Admitted::closed};
        }
      }
      connection->placed();
      connections_.push_back({connection, room});
    }
    if (!evicted) {
      if (held < cap) full_log.eased();
      return {Admitted::in};
    }
    full_log.full(held, runtime::room_action(choice));
    asio::post(evicted->executor(), [evicted] { evicted->close_for_room(); });
    return {Admitted::in};
  }

  // The connections of a room, each with its progress and where it is in
  // connections_. Under mu_.
  struct RoomView {
    std::vector<std::shared_ptr<HttpConnection>> open;
    std::vector<std::size_t> where;
    std::vector<const runtime::ConnectionProgress*> progress;
  };
  RoomView view_of(runtime::PeerRoom room) {
    RoomView view;
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].room != room) continue;
      view.open.push_back(connections_[i].connection.lock());
      view.where.push_back(i);
      view.progress.push_back(view.open.back() ? &view.open.back()->progress() : nullptr);
    }
    return view;
  }

  // Closes the owner's connection that has held its place the longest
  // among those that may be closed, the pressure acting at once
  // (runtime::RoomPressure), for the first waiting newcomer; false when
  // there is none.
  bool close_held_at_once() {
    std::shared_ptr<HttpConnection> evicted;
    runtime::RoomChoice choice;
    std::size_t held = 0;
    {
      std::lock_guard lock(mu_);
      RoomView view = view_of(runtime::PeerRoom::own);
      auto& [open, where, progress] = view;
      held = open.size();
      const runtime::Duration waited =
          waiting_.empty() ? runtime::Duration(0) : rt_.clock().now() - waiting_.front().since;
      const runtime::RoomPressure pressure{
          .waiting = waiting_.size(),
          .waited = waited,
          .places = room_.places + room_.over,
          .at_once = true,
          .pressed = pressed()};
      const auto taken = runtime::room_take_at_once(
          progress, rt_.clock().now(), pressure,
          [&](std::size_t i, runtime::ConnectionProgress::Phase phase) { return open[i]->progress().take_for_room(phase); });
      if (!taken) return false;
      choice = *taken;
      evicted = open[*choice.victim];
      connections_.erase(connections_.begin() + std::ptrdiff_t(where[*choice.victim]));
    }
    full_log_.full(held, runtime::room_action(choice));
    asio::post(evicted->executor(), [evicted] { evicted->close_for_room(); });
    left_.notify_one();
    return true;
  }

  static asio::awaitable<void> serve(std::shared_ptr<ServerInstance> self, std::shared_ptr<HttpConnection> c) {
    auto op = c->serve(self->router_, self->stopping_);
    co_await std::move(op);
    c.reset();
    self->left_.notify_one();  // a waiting connection may come in now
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
  std::uint64_t allowed_ = runtime::descriptors_allowed();  // the limit room_ is sized from; under mu_
  ServerRoom room_ = server_room_for(allowed_, runtime::descriptors_open() + runtime::descriptors_promised());
  std::vector<asio::io_context*> loops_;
  std::size_t next_loop_ = 0;
  tcp::acceptor acceptor_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mu_;
  std::vector<Held> connections_;
  std::deque<Waiting> waiting_;  // the owner's, oldest first
  // Since when some have waited without a break, and whether newcomers
  // past them were closed meanwhile; under mu_.
  runtime::TimePoint pressed_since_{};
  bool overflowed_ = false;
  // How many may wait over the queue, sized as it last overflowed; under mu_.
  std::size_t over_queue_ = 0;
  bool letting_in_ = false;  // let_in_waiting runs; under mu_
  runtime::Notify left_;  // a connection ended, or may be closed at once
  runtime::Notify queue_moved_;  // one of the owner's left the queue: a newcomer held may be taken
  runtime::PeerAccounts accounts_;  // the accept loop's only
  // A small room keeps half its places for requests that are not upgrades.
  std::shared_ptr<UpgradeShare> upgrades_ =
      std::make_shared<UpgradeShare>(room_.places - std::min(kServerUpgradesLeft, room_.places / 2));
  std::shared_ptr<VouchShare> vouches_ =
      std::make_shared<VouchShare>(std::min(kServerVouchedPlaces, room_.places / 2), rt_.clock());
  runtime::ListenerFullLog full_log_{"server", "server", rt_.clock()};
  runtime::ListenerFullLog others_full_log_{"server", "server (alte conturi)", rt_.clock()};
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

ServerRoom server_room_for(std::uint64_t allowed, std::uint64_t taken) {
  const ServerRoom whole;
  const std::uint64_t elsewhere = std::min<std::uint64_t>(kServerDescriptorsElsewhere, allowed / 16);
  const std::uint64_t fixed = taken + elsewhere + kServerOthersPlaces;
  const std::uint64_t left = allowed > fixed ? allowed - fixed : 0;
  if (left >= std::uint64_t(whole.places) + whole.over + whole.waiting) return whole;
  // At least one place and one to wait: a room of none would close every
  // newcomer, and those two take no more than a single call's sockets.
  // Few need to wait: past a quarter of a second a place turns over at once.
  // The places no more than the whole room's, the rest to wait.
  const std::uint64_t seated = std::min<std::uint64_t>(left - left / 8, whole.places + whole.over);
  const std::size_t rest = std::max<std::size_t>(1, std::size_t(seated));
  const std::size_t waiting = std::max<std::size_t>(1, std::size_t(left > seated ? left - seated : 0));
  const std::size_t over = std::min<std::size_t>(whole.over, rest / 32);
  return {rest - over, over, waiting};
}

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
