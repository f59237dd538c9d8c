#include "runtime/listener_room.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>


namespace corvane::runtime {

namespace {

constexpr std::size_t kRoomUnreadAskedAtOnce = 8;

std::int64_t ticks(TimePoint t) { return t.time_since_epoch().count(); }
TimePoint at(std::int64_t n) { return TimePoint(Duration(n)); }

bool closable(ConnectionProgress::Phase p) {
  using P = ConnectionProgress::Phase;
  return p == P::waiting || p == P::head || p == P::body || p == P::writing || p == P::ending;
}

// Who goes first among those that may be closed now: the lower rank, then
// the lower key.
// Past their time, a connection between requests (doing nothing) goes
// before a request (which may still be finishing).
enum class Rank : int { ending, waiting, head, stalled, slow_body, idle_past, held_longest };

}  // namespace

ConnectionProgress::ConnectionProgress(Clock& clock, Notify* freed)
    : clock_(clock),
      freed_(freed),
      opened_(ticks(clock.now())),
      began_(opened_.load()),
      moved_(opened_.load()),
      exchange_(opened_.load()) {}

TimePoint ConnectionProgress::opened() const { return at(opened_.load(std::memory_order_acquire)); }

void ConnectionProgress::placed() {
  if (phase() != Phase::fresh) return;
  const auto now = ticks(clock_.now());
  opened_.store(now, std::memory_order_release);
  began_.store(now, std::memory_order_release);
  moved_.store(now, std::memory_order_release);
  exchange_.store(now, std::memory_order_release);
}

bool ConnectionProgress::enter(Phase p) {
  Phase now = phase_.load(std::memory_order_acquire);
  do {
    if (now == Phase::closing) return false;
  } while (!phase_.compare_exchange_weak(now, p, std::memory_order_acq_rel));
  return true;
}

void ConnectionProgress::stamp_moved() { moved_.store(ticks(clock_.now()), std::memory_order_release); }

bool ConnectionProgress::wait_request() {
  const Phase before = phase();
  const bool first = before == Phase::fresh;
  if (!first && before != Phase::waiting) {
    const auto now = ticks(clock_.now());
    began_.store(now, std::memory_order_release);
    moved_.store(now, std::memory_order_release);
  }
  received_.store(0, std::memory_order_relaxed);
  body_from_.store(0, std::memory_order_relaxed);
  body_started_.store(false, std::memory_order_relaxed);
  pipelined_.store(false, std::memory_order_relaxed);
  if (!enter(Phase::waiting)) return false;
  if (freed_ && !first && before != Phase::waiting) freed_->notify_one();
  return true;
}

bool ConnectionProgress::got_bytes(std::size_t n) {
  Phase now = phase();
  if (now == Phase::waiting) {
    // The request's first bytes: its exchange, and its grace, begin. Its
    // phase moves before it stops counting as new: a listener that saw it
    // waiting and new judges it so, and cannot take it once it moved on.
    const auto at = ticks(clock_.now());
    began_.store(at, std::memory_order_release);
    // One that came with the one before goes on with that one's exchange.
    if (!pipelined_.load(std::memory_order_acquire)) exchange_.store(at, std::memory_order_release);
    received_.store(n, std::memory_order_release);
    stamp_moved();
    const bool on = enter(Phase::head);
    silent_.store(false, std::memory_order_release);
    return on;
  }
  received_.fetch_add(n, std::memory_order_acq_rel);
  stamp_moved();
  if (now == Phase::body && n > 0 && !body_started_.load(std::memory_order_relaxed)) {
    body_began_.store(ticks(clock_.now()), std::memory_order_release);
    body_started_.store(true, std::memory_order_release);
  }
  return now != Phase::closing;
}

bool ConnectionProgress::got_pipelined(std::size_t n) {
  pipelined_.store(true, std::memory_order_release);
  return got_bytes(n);
}

bool ConnectionProgress::got_head(std::size_t head_bytes, std::uint64_t /*body_bytes*/) {
  body_from_.store(head_bytes, std::memory_order_release);
  body_began_.store(ticks(clock_.now()), std::memory_order_release);
  body_started_.store(received_.load(std::memory_order_acquire) > head_bytes, std::memory_order_release);
  return enter(Phase::body);
}

std::uint64_t ConnectionProgress::body_received() const {
  const std::uint64_t got = received_.load(std::memory_order_acquire);
  const std::uint64_t from = body_from_.load(std::memory_order_acquire);
  return got > from ? got - from : 0;
}

bool ConnectionProgress::unread_waiting() const {
  // Asked from the listener's thread while the connection may be closing its
  // socket: at worst another socket's bytes keep this one a moment longer.
  const int fd = fd_.load(std::memory_order_acquire);
  int n = 0;
  return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

TimePoint ConnectionProgress::body_slow_at() const {
  const auto lasts = std::chrono::duration<double>(double(body_received()) / kRoomBodyRate);
  return at(body_began_.load(std::memory_order_acquire)) + std::chrono::duration_cast<Duration>(lasts);
}

bool ConnectionProgress::work() { return enter(Phase::working); }

bool ConnectionProgress::write() {
  stamp_moved();
  return enter(Phase::writing);
}

bool ConnectionProgress::wrote_bytes() {
  stamp_moved();
  return phase() != Phase::closing;
}

bool ConnectionProgress::keep() { return enter(Phase::kept); }

bool ConnectionProgress::end() {
  if (!enter(Phase::ending)) return false;
  if (freed_) freed_->notify_one();
  return true;
}

TimePoint ConnectionProgress::began() const { return at(began_.load(std::memory_order_acquire)); }
TimePoint ConnectionProgress::moved() const { return at(moved_.load(std::memory_order_acquire)); }
TimePoint ConnectionProgress::exchange_began() const { return at(exchange_.load(std::memory_order_acquire)); }

namespace {

using Seconds = std::chrono::duration<double>;

// How far `pressure` goes, from none (0) to full (1).
double pressure_share(const RoomPressure& pressure) {
  const double full = double(pressure.places) / double(kRoomPlacesPerWaiting);
  const double by_count = pressure.places > 0 ? double(pressure.waiting) / full : 0.0;
  const double by_wait = Seconds(pressure.waited) / Seconds(kRoomPressureWaited);
  return std::clamp(std::max(by_count, by_wait), 0.0, 1.0);
}

// From `longest` with no pressure to `shortest` at full pressure.
Duration shrunk(const RoomPressure& pressure, Duration longest, Duration shortest) {
  const Seconds span = longest - shortest;
  return longest - std::chrono::duration_cast<Duration>(span * pressure_share(pressure));
}

}  // namespace

Duration room_hold_time(const RoomPressure& pressure) {
  return shrunk(pressure, kRoomHeldLongest, kRoomHeldShortest);
}

Duration room_first_bytes_time(const RoomPressure& pressure) {
  return shrunk(pressure, kRoomFirstBytes, kRoomFirstBytesShortest);
}

Duration room_stall_time(const RoomPressure& pressure) {
  const double room = pressure.places == 0 ? 1.0 : std::min(1.0, double(pressure.places) / double(kRoomStalledPlaces));
  const double waited =
      std::clamp(Seconds(std::max(pressure.waited, pressure.pressed)) / Seconds(kRoomPressureWaited), 0.0, 1.0);
  return std::chrono::duration_cast<Duration>(Seconds(kRoomStalled) * room * (1.0 - waited));
}

Duration room_idle_time(const RoomPressure& pressure) {
  return (room_hold_time(pressure) - kRoomHeldShortest) * kRoomIdleTimes;
}

bool ConnectionProgress::take_for_room(std::optional<Phase> judged) {
  Phase now = phase_.load(std::memory_order_acquire);
  do {
    if (!closable(now) || (judged && now != *judged)) return false;
  } while (!phase_.compare_exchange_weak(now, Phase::closing, std::memory_order_acq_rel));
  return true;
}

namespace {

bool reading(ConnectionProgress::Phase p) {
  using P = ConnectionProgress::Phase;
  return p == P::waiting || p == P::head || p == P::body;
}

// The choice among `held`, those marked `unread` kept as if protected.
RoomChoice choose_among(std::span<const ConnectionProgress* const> held, const std::vector<bool>& unread,
                        TimePoint now, Duration hold, Duration idle, Duration first_bytes, Duration stall,
                        bool at_once) {
  using P = ConnectionProgress::Phase;
  RoomChoice out;
  std::optional<std::pair<int, double>> best;
  const auto offer = [&](std::size_t i, P judged, Rank rank, double key) {
    const std::pair<int, double> mine{static_cast<int>(rank), key};
    if (best && !(mine < *best)) return;
    best = mine;
    out.victim = i;
    out.phase = judged;
    out.why = rank <= Rank::waiting        ? RoomVictim::sent_nothing
              : rank >= Rank::idle_past    ? RoomVictim::held_longest
                                           : RoomVictim::slowest;
  };
  // When the first of those not closable now would be, if nothing moved.
  const auto later = [&](TimePoint t) {
    if (!out.next || t < *out.next) out.next = t;
  };
  // Older first: the key of a time is how long ago it was, negated.
  const auto age = [now](TimePoint t) { return -std::chrono::duration<double>(now - t).count(); };
  for (std::size_t i = 0; i < held.size(); ++i) {
    const ConnectionProgress* c = held[i];
    if (!c) continue;
    const P phase = c->phase();
    const TimePoint began = c->began();
    // A request that came with the one before has no grace of its own.
    const bool graced = !c->pipelined() && began + kRoomGrace > now;
    // Whatever else protects it, what it holds its place for (a request, or
    // the wait between two) goes once held past the hold time.
    const auto held_since = [&](TimePoint since, Duration allowed, Rank rank) {
      if (since + allowed <= now) {
        offer(i, phase, rank, age(since + allowed));
      } else {
        later(since + allowed);
      }
    };
    const auto protect = [&] { held_since(c->exchange_began(), hold, Rank::held_longest); };
    // What it sent is in; its loop has not read it yet. Between requests,
    // that is its next request begun.
    if (unread[i]) {
      if (phase != P::waiting || c->new_and_silent()) protect();
      continue;
    }
    switch (phase) {
      case P::kept:
      case P::closing:
      case P::fresh:
      case P::working:
        break;
      case P::ending:
        offer(i, phase, Rank::ending, age(began));
        break;
      case P::waiting:
        if (c->new_and_silent()) {
          // A client sends its first bytes at once.
          const TimePoint due = began + first_bytes;
          if (due <= now) {
            offer(i, phase, Rank::waiting, age(began));
          } else {
            later(due);
          }
        } else {
          // Between requests: held since its last answer.
          held_since(began, c->vouched() ? room_idle_time({}) : idle, Rank::idle_past);
        }
        break;
      case P::head:
        if (began + kRoomHeadTime <= now) {
          offer(i, phase, Rank::head, age(began));
        } else {
          later(began + kRoomHeadTime);
          protect();
        }
        break;
      case P::writing:
        // A pipelining connection has had its answer: this one keeps no
        // place by moving.
        if (c->pipelined() || (!graced && c->moved() + kRoomWriteStall <= now)) {
          offer(i, phase, Rank::stalled, age(c->moved()));
        } else {
          later(std::max(began + kRoomGrace, c->moved() + kRoomWriteStall));
          protect();
        }
        break;
      case P::body: {
        // A body's first byte follows its head at once (its slow_at is then
        // the head's end); from it, its pace judges.
        const TimePoint slow_at = c->body_slow_at();
        const bool begun = c->body_received() > 0;
        const TimePoint due = begun ? slow_at : slow_at + kRoomHeadTime;
        if (due > now) {
          later(due);
          protect();
        } else {
          // The slowest first: the longest below the pace.
          offer(i, phase, Rank::slow_body, age(slow_at));
        }
        break;
      }
    }
  }
  if (!out.victim && at_once) {
    // None past its time, and no room to wait: what does nothing goes at
    // once, whatever protects it but being handled, kept, not looked at yet,
    // or vouched for between requests. What has sent nothing yet goes first,
    // then what waits between two requests, then a request that has stalled
    // (none of its bytes moved for room_stall_time), the longest stalled
    // first. A request in flight, its bytes moving within that, keeps its place: a
    // two-piece webhook between its pieces is not what a burst of newcomers
    // turns over; it goes once it stalls.
    for (std::size_t i = 0; i < held.size(); ++i) {
      const ConnectionProgress* c = held[i];
      if (!c || unread[i]) continue;
      const P phase = c->phase();
      if (!closable(phase) || (phase == P::waiting && !c->new_and_silent() && c->vouched())) continue;
      if (phase == P::waiting && c->new_and_silent()) {
        offer(i, phase, Rank::waiting, age(c->began()));
      } else if (phase == P::waiting) {
        offer(i, phase, Rank::idle_past, age(c->began()));
      } else if (phase == P::ending) {
        offer(i, phase, Rank::ending, age(c->began()));
      } else if (const TimePoint stalls = c->moved() + stall; stalls <= now) {
        offer(i, phase, Rank::held_longest, age(stalls));
      } else {
        later(stalls);
      }
    }
    out.at_once = out.victim.has_value();
  }
  if (out.victim) out.next.reset();
  return out;
}

}  // namespace

RoomChoice room_choose(std::span<const ConnectionProgress* const> held, TimePoint now,
                       const RoomPressure& pressure) {
  const Duration hold = room_hold_time(pressure);
  const Duration idle = room_idle_time(pressure);
  const Duration first_bytes = room_first_bytes_time(pressure);
  const Duration stall = room_stall_time(pressure);
  // Only the one chosen is asked whether bytes wait for it (a call into the
  // system each): while they do, the choice is made again with it protected.
  // At once, a few times at most: in a full room of those, asking each would
  // cost as much as the room is large.
  std::vector<bool> unread(held.size(), false);
  for (std::size_t asked = 0;; ++asked) {
    const RoomChoice out = choose_among(held, unread, now, hold, idle, first_bytes, stall, pressure.at_once);
    if (!out.victim || (out.at_once && asked >= kRoomUnreadAskedAtOnce) || unread[*out.victim] ||
        !reading(out.phase) || !held[*out.victim]->unread_waiting()) {
      return out;
    }
    unread[*out.victim] = true;
  }
}

std::optional<RoomChoice> room_take_at_once(std::vector<const ConnectionProgress*>& held, TimePoint now,
                                            RoomPressure pressure,
                                            const std::function<bool(std::size_t, ConnectionProgress::Phase)>& take) {
  pressure.at_once = true;
  for (;;) {
    const RoomChoice choice = room_choose(held, now, pressure);
    if (!choice.victim) return std::nullopt;
    if (take(*choice.victim, choice.phase)) return choice;
    held[*choice.victim] = nullptr;
  }
}

boost::asio::awaitable<void> room_wait(Clock& clock, TimePoint look_again, Notify& left) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (sleep_until(clock, look_again) || left.notified());
}

boost::asio::awaitable<void> room_hold_newcomer(Clock& clock, Notify& moved, std::function<bool()> take) {
  while (!take()) {
    auto wait = room_wait(clock, clock.now() + kRoomRecheck, moved);
    co_await std::move(wait);
  }
}

bool room_whole_request_waits(int fd) {
  if (fd < 0) return false;
  std::array<char, kRoomWholeRequest> bytes;
  const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  namespace http = boost::beast::http;
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.header_limit(std::uint32_t(kRoomWholeRequest));
  parser.body_limit(kRoomWholeRequest);
  std::size_t used = 0;
  while (!parser.is_done() && used < std::size_t(n)) {
    boost::system::error_code ec;
    const std::size_t took = parser.put(boost::asio::buffer(bytes.data() + used, std::size_t(n) - used), ec);
    if (ec || took == 0) return false;
    used += took;
  }
  return parser.is_done();
}

}  // namespace corvane::runtime
