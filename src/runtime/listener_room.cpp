#include "runtime/listener_room.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace corvane::runtime {

namespace {

std::int64_t ticks(TimePoint t) { return t.time_since_epoch().count(); }
TimePoint at(std::int64_t n) { return TimePoint(Duration(n)); }

bool closable(ConnectionProgress::Phase p) {
  using P = ConnectionProgress::Phase;
  return p == P::waiting || p == P::reading || p == P::writing;
}

}  // namespace

ConnectionProgress::ConnectionProgress(Clock& clock)
    : clock_(clock), began_(ticks(clock.now())), moved_(began_.load()) {}

bool ConnectionProgress::enter(Phase p) {
  Phase now = phase_.load(std::memory_order_acquire);
  do {
    if (now == Phase::closing) return false;
  } while (!phase_.compare_exchange_weak(now, p, std::memory_order_acq_rel));
  return true;
}

void ConnectionProgress::stamp_moved() { moved_.store(ticks(clock_.now()), std::memory_order_release); }

bool ConnectionProgress::wait_request() {
  // The first exchange began when the listener took the connection.
  if (!std::exchange(first_, false)) {
    const auto now = ticks(clock_.now());
    began_.store(now, std::memory_order_release);
    moved_.store(now, std::memory_order_release);
  }
  return enter(Phase::waiting);
}

bool ConnectionProgress::got_bytes() {
  stamp_moved();
  return enter(Phase::reading);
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

TimePoint ConnectionProgress::began() const { return at(began_.load(std::memory_order_acquire)); }
TimePoint ConnectionProgress::moved() const { return at(moved_.load(std::memory_order_acquire)); }

bool ConnectionProgress::take_for_room() {
  Phase now = phase_.load(std::memory_order_acquire);
  do {
    if (!closable(now)) return false;
  } while (!phase_.compare_exchange_weak(now, Phase::closing, std::memory_order_acq_rel));
  return true;
}

RoomChoice room_choose(std::span<const ConnectionProgress* const> held, TimePoint now) {
  using P = ConnectionProgress::Phase;
  RoomChoice out;
  std::optional<TimePoint> silent_since, slowest_since;
  const auto sooner = [&out](TimePoint t) {
    if (!out.look_again || t < *out.look_again) out.look_again = t;
  };
  for (std::size_t i = 0; i < held.size(); ++i) {
    const ConnectionProgress* c = held[i];
    if (!c) continue;
    const P phase = c->phase();
    if (phase == P::kept || phase == P::closing) continue;
    if (phase == P::working) {
      sooner(now + kRoomRecheck);
      continue;
    }
    const TimePoint began = c->began();
    TimePoint free_at = began + kRoomGrace;
    if (phase == P::writing) free_at = std::max(free_at, c->moved() + kRoomWriteStall);
    if (free_at > now) {
      // A writer that moves on stays out of reach: looked at again then.
      sooner(free_at);
      continue;
    }
    if (phase == P::waiting) {
      if (!silent_since || began < *silent_since) {
        silent_since = began;
        out.victim = i;
        out.why = RoomVictim::sent_nothing;
      }
    } else if (!silent_since && (!slowest_since || c->moved() < *slowest_since)) {
      slowest_since = c->moved();
      out.victim = i;
      out.why = RoomVictim::slowest;
    }
  }
  if (out.victim) out.look_again.reset();
  return out;
}

boost::asio::awaitable<void> room_wait(Clock& clock, TimePoint look_again, Notify& left) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (sleep_until(clock, look_again) || left.notified());
}

}  // namespace corvane::runtime
