#include "platform/browser/bridge_room.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "platform/browser/browser_shell.hpp"
#include "runtime/accept_backoff.hpp"
#include "runtime/descriptor_room.hpp"

namespace corvane::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

BridgeRoom::BridgeRoom(asio::io_context& ioc, tcp::acceptor& acceptor, runtime::Clock& clock,
                       const std::string& log_module, Serve serve)
    : ioc_(ioc),
      acceptor_(acceptor),
      clock_(clock),
      log_module_(log_module),
      serve_(std::move(serve)),
      waiting_most_(runtime::descriptors_waiting_share(runtime::descriptors_allowed(), 16, kBridgeWaiting)),
      promised_(2 * kBridgeConnectionsMax + kBridgeOthersPlaces),
      full_log_(log_module, "interfața", clock),
      others_full_log_(log_module, "interfața (alte conturi)", clock) {
  // The server's room, sized after this one, leaves it its descriptors.
  runtime::descriptors_promise(promised_);
  runtime::descriptors_promise_waiting(16, kBridgeWaiting);
}

BridgeRoom::~BridgeRoom() {
  runtime::descriptors_release(promised_);
  runtime::descriptors_release_waiting(16, kBridgeWaiting);
}

void BridgeRoom::leave(const std::shared_ptr<BridgeConnection>& me) {
  std::erase(open_, me);
  left_.notify_one();
}

// Takes every connection as it comes: each goes to its account's room,
// waits its turn (the owner's) or is closed at once; none is left in the
// listen queue, where another account's would come before the owner's, but
// while the owner's room and its queue are full and none of its places can
// turn over at once (runtime::room_hold_newcomer): a newcomer taken then
// would only be closed unanswered.
asio::awaitable<void> BridgeRoom::accept_loop() {
  runtime::AcceptBackoff backoff(log_module_, "interfața", runtime::system_clock());
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      auto pause = backoff.failed(ec);
      co_await std::move(pause);
      continue;
    }
    backoff.accepted();
    const runtime::PeerRoom room = accounts_.room_of(socket.native_handle());
    if (!take(socket, room, false)) {
      auto held = runtime::room_hold_newcomer(clock_, queue_moved_, [&] { return take(socket, room, true); });
      co_await std::move(held);
    }
  }
}

// A new connection: served, closed, or (the owner's, with no room yet)
// waiting its turn behind the owner's that wait already. False, `socket`
// left as it is, when as many of the owner's wait as may and none of its
// places can turn over at once: the caller holds it, taking no other from
// the listen queue, and takes it `again` until it is true.
bool BridgeRoom::take(tcp::socket& socket, runtime::PeerRoom room, bool again) {
  if (!acceptor_.is_open()) return true;  // closed as it goes
  // Those that may wait follow the limit as it stands.
  waiting_most_ = runtime::descriptors_waiting_share(runtime::descriptors_allowed(), 16, kBridgeWaiting);
  if (room == runtime::PeerRoom::own && !waiting_.empty()) {
    // Behind others waiting already, a whole request is answered at once,
    // over the room's places, or waits only for one of those.
    const bool whole = runtime::room_whole_request_waits(socket.native_handle());
    if (whole && over_free()) {
      start_serving(std::move(socket), room, true);
      return true;
    }
    // No room left to wait: a place turns over now, the first waiting
    // takes it, and this one waits behind the others; when none can, it
    // waits over the queue while the descriptors left allow.
    if (waiting_.size() >= waiting_most_ && !close_at_once()) {
      overflowed_ = true;
      if (waiting_.size() == waiting_most_) over_queue_ = runtime::descriptors_over_queue(waiting_most_);
      if (waiting_.size() >= waiting_most_ + over_queue_) {
        if (!again) full_log_.full(held_in(room), runtime::RoomAction::held_back);
        return false;
      }
    }
    queue(std::move(socket), whole);
    return true;
  }
  switch (admit(room).how) {
    case Admitted::in:
      start_serving(std::move(socket), room);
      break;
    case Admitted::closed:
      break;  // closed unanswered as it goes
    case Admitted::waits:
      full_log_.full(held_in(room), runtime::RoomAction::queued);
      queue(std::move(socket), false);
      break;
  }
  return true;
}

// One of the owner's newcomers that would wait behind others may be served
// over the room's places (by up to runtime::kRoomAnsweredOver) when its
// whole request is in (runtime::room_whole_request_waits): answered at
// once, it is over as soon.
bool BridgeRoom::over_free() const {
  const auto own = runtime::PeerRoom::own;
  return held_in(own) < room_limit(own) + runtime::kRoomAnsweredOver;
}

// Where a whole request waits: behind the first waiting and the whole ones
// behind it, ahead of the unfinished ones.
std::deque<BridgeRoom::Waiting>::iterator BridgeRoom::whole_place() {
  auto at = waiting_.empty() ? waiting_.end() : waiting_.begin() + 1;
  while (at != waiting_.end() && at->whole) ++at;
  return at;
}

// One of the owner's newcomers waits its turn (`whole`: its whole request
// in, for a place over the room), else watched once: should its whole
// request come a moment after the accept, behind the first waiting, it is
// answered at once as it would have been had it come before; what comes
// first being less, it waits its turn.
void BridgeRoom::queue(tcp::socket socket, bool whole) {
  if (waiting_.empty()) {
    pressed_since_ = clock_.now();  // none waited before it
    overflowed_ = false;
  }
  if (!std::exchange(letting_in_, true)) asio::co_spawn(ioc_, let_in_waiting(), asio::detached);
  const std::uint64_t id = next_id_++;
  if (whole) {
    waiting_.insert(whole_place(), {std::move(socket), clock_.now(), id, true});
    return;
  }
  waiting_.push_back({std::move(socket), clock_.now(), id});
  // Once: the system tells of bytes waiting for as long as they wait.
  waiting_.back().socket.async_wait(tcp::socket::wait_read,
                                    [this, alive = std::weak_ptr(alive_), id](beast::error_code ec) {
                                      if (!ec && !alive.expired()) answer_queued(id, true);
                                    });
}

// The one waiting as `id`, once its first bytes came (`first`), and once
// more runtime::kRoomWholeLookAgain later when they were less than a whole
// request: answered at once when they make one, or waiting ahead of the
// unfinished ones for a place over the room.
void BridgeRoom::answer_queued(std::uint64_t id, bool first) {
  const auto at = std::ranges::find(waiting_, id, &Waiting::id);
  // The first waiting is let in next, by let_in_waiting alone.
  if (at == waiting_.end() || at == waiting_.begin()) return;
  if (!runtime::room_whole_request_waits(at->socket.native_handle())) {
    if (!first) return;
    asio::co_spawn(
        ioc_,
        [this, alive = std::weak_ptr(alive_), id]() -> asio::awaitable<void> {
          co_await runtime::sleep_for(clock_, runtime::kRoomWholeLookAgain);
          if (!alive.expired()) answer_queued(id, false);
        },
        asio::detached);
    return;
  }
  Waiting whole = std::move(*at);
  waiting_.erase(at);
  if (over_free()) {
    start_serving(std::move(whole.socket), runtime::PeerRoom::own, true);
    queue_moved_.notify_one();
    return;
  }
  whole.whole = true;
  waiting_.insert(whole_place(), std::move(whole));
}

// The whole requests waiting, served over the room while it has places
// over it free: the first waiting, when it is one, and those behind it.
// False when none was.
bool BridgeRoom::place_whole_waiting() {
  bool any = false;
  while (!waiting_.empty() && over_free()) {
    const auto at = waiting_.front().whole ? waiting_.begin() : waiting_.begin() + 1;
    if (at == waiting_.end() || !at->whole) break;
    tcp::socket socket = std::move(at->socket);
    waiting_.erase(at);
    start_serving(std::move(socket), runtime::PeerRoom::own, true);
    any = true;
  }
  if (any) queue_moved_.notify_one();
  return any;
}

void BridgeRoom::start_serving(tcp::socket socket, runtime::PeerRoom room, bool over) {
  auto me = std::make_shared<BridgeConnection>(clock_, left_, room);
  me->answer_once = over;
  open_.push_back(me);
  serve_(std::move(socket), std::move(me));
}

// Lets the owner's waiting connections in, oldest first, as room is made
// (a connection ends, may be closed sooner, or becomes closable under the
// pressure of those waiting); ends when none waits.
asio::awaitable<void> BridgeRoom::let_in_waiting() {
  while (!waiting_.empty() && acceptor_.is_open()) {
    if (place_whole_waiting()) continue;
    const Admission admitted = admit(runtime::PeerRoom::own);
    if (admitted.how == Admitted::in) {
      tcp::socket next = std::move(waiting_.front().socket);
      waiting_.pop_front();
      beast::error_code ignored;
      next.cancel(ignored);  // its watch ends
      start_serving(std::move(next), runtime::PeerRoom::own);
      queue_moved_.notify_one();
      continue;
    }
    // The first has waited its most: a place turns over now.
    if (clock_.now() - waiting_.front().since >= runtime::kRoomWaitedMost && close_at_once()) continue;
    const runtime::TimePoint recheck = clock_.now() + runtime::kRoomRecheck;
    auto wait = runtime::room_wait(clock_, admitted.next ? std::min(*admitted.next, recheck) : recheck, left_);
    co_await std::move(wait);
  }
  waiting_.clear();
  letting_in_ = false;
}

// The pressure on `room`: the owner's newcomers waiting their turn.
runtime::RoomPressure BridgeRoom::pressure_on(runtime::PeerRoom room) {
  if (room != runtime::PeerRoom::own || waiting_.empty()) return {};
  return {.waiting = waiting_.size(),
          .waited = clock_.now() - waiting_.front().since,
          .places = room_limit(room),
          .pressed = overflowed_ ? clock_.now() - pressed_since_ : runtime::Duration(0)};
}

// The places of a room: the owner's may be overfilled up to twice them
// until a head shows what it asks (keep_after_head); others' never.
std::size_t BridgeRoom::room_cap(runtime::PeerRoom room) {
  return room == runtime::PeerRoom::own ? kBridgeConnectionsMax : kBridgeOthersPlaces;
}
std::size_t BridgeRoom::room_limit(runtime::PeerRoom room) {
  return room == runtime::PeerRoom::own ? 2 * kBridgeConnectionsMax : kBridgeOthersPlaces;
}
std::size_t BridgeRoom::held_in(runtime::PeerRoom room) const {
  return std::size_t(std::count_if(open_.begin(), open_.end(), [room](const auto& c) { return c->room == room; }));
}
runtime::ListenerFullLog& BridgeRoom::full_log_of(runtime::PeerRoom room) {
  return room == runtime::PeerRoom::own ? full_log_ : others_full_log_;
}

// Closes the connection that room_choose picks among those of `room` that
// have not presented the token (`me` apart), under the pressure of the
// newcomers waiting, the one held longest only when `longest` says so;
// false when there is none (`next`, when given: when one may be, if
// nothing moves).
bool BridgeRoom::close_for_room(runtime::PeerRoom room, const BridgeConnection* me, bool longest,
                                std::optional<runtime::TimePoint>* next, bool at_once) {
  std::vector<const runtime::ConnectionProgress*> progress;
  progress.reserve(open_.size());
  for (const auto& c : open_) {
    progress.push_back(c.get() == me || c->proven || c->room != room ? nullptr : &c->progress);
  }
  runtime::RoomChoice choice;
  if (at_once) {
    const auto taken = runtime::room_take_at_once(
        progress, clock_.now(), pressure_on(room),
        [this](std::size_t i, runtime::ConnectionProgress::Phase phase) { return open_[i]->progress.take_for_room(phase); });
    if (!taken) return false;
    choice = *taken;
  } else {
    choice = runtime::room_choose(progress, clock_.now(), pressure_on(room));
    if (next) *next = choice.next;
    if (!choice.victim || (!longest && choice.why == runtime::RoomVictim::held_longest) ||
        !open_[*choice.victim]->progress.take_for_room(choice.phase)) {
      return false;
    }
  }
  full_log_of(room).full(held_in(room), runtime::room_action(choice));
  beast::error_code ignored;
  // At once, with a reset: an answer stuck in the buffers is dropped with
  // it, not kept by the system for a peer that does not read.
  open_[*choice.victim]->socket->set_option(asio::socket_base::linger(true, 0), ignored);
  open_[*choice.victim]->socket->close(ignored);
  open_.erase(open_.begin() + std::ptrdiff_t(*choice.victim));
  return true;
}

// The owner's room with no room left to wait, or the first waiting its
// most: a place turns over at once, as the server's does
// (runtime::room_take_at_once); false when none may go.
bool BridgeRoom::close_at_once() {
  if (!close_for_room(runtime::PeerRoom::own, nullptr, true, nullptr, true)) return false;
  left_.notify_one();  // the first waiting takes the place
  return true;
}

// Whether a new connection of `room` comes in: below the cap; at it, with
// a connection closed for it (room_choose among those that have not
// presented the token); else over the cap up to its limit (the next is
// let in until its head shows what it asks: keep_after_head); at the
// limit, with the one held longest closed for it. Else the owner's waits
// its turn and another account's is closed.
BridgeRoom::Admission BridgeRoom::admit(runtime::PeerRoom room) {
  const std::size_t held = held_in(room);
  if (held < room_cap(room)) {
    full_log_of(room).eased();
    return {Admitted::in};
  }
  const bool at_limit = held >= room_limit(room);
  std::optional<runtime::TimePoint> next;
  if (close_for_room(room, nullptr, at_limit, &next) || !at_limit) return {Admitted::in};
  if (room == runtime::PeerRoom::own) return {Admitted::waits, next};
  full_log_of(room).full(held, runtime::RoomAction::closed_newcomer);
  return {Admitted::closed};
}

// Once a connection's head is read, over the cap: room is made for it as
// above where it can be. The page's own requests (every GET and HEAD: the
// page, its files, its recordings) and whatever presents the token stay
// over the cap all the same, so that connections stalled on their answers
// never keep the page from loading; anything else is closed (false).
bool BridgeRoom::keep_after_head(const std::shared_ptr<BridgeConnection>& me, http::verb method) {
  if (held_in(me->room) <= room_cap(me->room) || close_for_room(me->room, me.get(), false)) return true;
  if (me->proven || method == http::verb::get || method == http::verb::head) return true;
  full_log_of(me->room).full(held_in(me->room), runtime::RoomAction::closed_newcomer);
  return false;
}

}  // namespace corvane::shell
