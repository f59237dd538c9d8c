#pragma once
// Which connection a full listener closes to make room for a new one.
// Caps protect the owner, never the stranger: first a connection that has
// sent nothing of its request, then the one making the least progress
// (reading its request, or writing an answer that has stalled for
// kRoomWriteStall), never one within kRoomGrace of the start of its
// exchange, never one that is being handled, upgraded or has proved itself.
// When nothing can be closed yet, the listener leaves new connections in
// the system's listen queue, in the order they came, until something can
// (room_wait): closing them would only have their senders open them again
// at once, and a genuine one would seldom find a place among theirs.
//
// A connection keeps its own ConnectionProgress (from its own thread); the
// listener reads every one of them from its accept loop.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/compose.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/clock.hpp"
#include "runtime/notify.hpp"

namespace corvane::runtime {

// A request's first seconds are its own: a carrier sends a webhook's body
// in pieces, a browser its requests a little apart.
inline constexpr auto kRoomGrace = std::chrono::seconds(2);
// An answer whose write has moved nothing for this long is stalled.
inline constexpr auto kRoomWriteStall = std::chrono::seconds(1);
// How soon a listener looks again while only connections being handled
// (which move on by themselves) fill it.
inline constexpr auto kRoomRecheck = std::chrono::milliseconds(100);

class ConnectionProgress {
 public:
  enum class Phase : std::uint8_t {
    waiting,  // for a request, none of whose bytes has come
    reading,  // a request's head or body
    working,  // the request is being handled
    writing,  // its answer
    kept,     // upgraded, or proved itself: never closed for room
    closing,  // taken by the listener to make room
  };

  // Made as the listener takes the connection: its first exchange begins.
  explicit ConnectionProgress(Clock& clock);

  // Each returns false once the listener has taken the connection (it is
  // being closed: whatever it was doing is to end).
  bool wait_request();  // a new exchange begins: its grace starts now
  bool got_bytes();     // bytes of the request came
  bool work();
  bool write();         // the answer starts
  bool wrote_bytes();   // some of it went out
  bool keep();

  Phase phase() const { return phase_.load(std::memory_order_acquire); }
  TimePoint began() const;  // the start of the exchange
  TimePoint moved() const;  // when a byte last went either way (else began)

  // The listener's side: takes a connection it may close (not being
  // handled, kept, or already taken); false when it moved on meanwhile.
  bool take_for_room();

 private:
  bool enter(Phase p);
  void stamp_moved();

  Clock& clock_;
  bool first_ = true;  // the connection's own thread only
  std::atomic<Phase> phase_{Phase::waiting};
  std::atomic<std::int64_t> began_;
  std::atomic<std::int64_t> moved_;
};

// A stream (a socket, a Beast tcp_stream) whose reads and writes stamp a
// connection's progress as each piece moves; what reads or writes a whole
// request or answer goes through it.
template <class Next>
class ProgressStream {
 public:
  using executor_type = typename Next::executor_type;
  ProgressStream(Next& next, ConnectionProgress& progress) : next_(next), progress_(progress) {}
  executor_type get_executor() { return next_.get_executor(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, boost::system::error_code ec = {}, std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            next_.async_read_some(buffers, std::move(self));
            return;
          }
          if (n > 0) progress_.got_bytes();
          self.complete(ec, n);
        },
        token, next_);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, boost::system::error_code ec = {}, std::size_t n = 0) mutable {
          if (!started) {
            started = true;
            next_.async_write_some(buffers, std::move(self));
            return;
          }
          if (n > 0) progress_.wrote_bytes();
          self.complete(ec, n);
        },
        token, next_);
  }

 private:
  Next& next_;
  ConnectionProgress& progress_;
};

enum class RoomVictim : std::uint8_t { sent_nothing, slowest };

struct RoomChoice {
  // The connection to close (an index into what was given), and why.
  std::optional<std::size_t> victim;
  RoomVictim why = RoomVictim::sent_nothing;
  // With none: when one may become closable, to look again then. None:
  // every connection is kept (only the newcomer can be refused).
  std::optional<TimePoint> look_again;
};

// Picks among `held` (a null entry is ignored) by the order above, at `now`.
RoomChoice room_choose(std::span<const ConnectionProgress* const> held, TimePoint now);

// Waits until `look_again` or a signal on `left` (a connection ended),
// whichever comes first.
boost::asio::awaitable<void> room_wait(Clock& clock, TimePoint look_again, Notify& left);

}  // namespace corvane::runtime
