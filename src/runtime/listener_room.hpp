#pragma once
// Which connection a full listener closes to make room for a new one.
// Caps protect the owner, never the stranger. The grace protects a request,
// not a place. First closed is a stream socket that is ending, then a new
// connection that has sent nothing once it has had kRoomFirstBytes to send
// its first. Then a head still incomplete kRoomHeadTime after its first
// byte (a real client writes its head at once), or a body whose first byte
// has not followed its head within kRoomHeadTime. An answer keeps kRoomGrace
// from its request's first byte; past it, one that has stalled for
// kRoomWriteStall goes first, then a body coming slower than kRoomBodyRate
// since its own first byte, the longest below it first. A request that came
// with the one before (pipelined) has had an answer already: it keeps
// neither the grace nor a moving answer's place.
//
// Past those, what holds a place is judged by its own time: a request from
// its first byte (a pipelined one from the first of those that came so,
// chained), a connection between requests from its last answer, whatever
// the connection's age (the tunnel keeps its connections and sends each
// webhook on one it used before). Each may hold its place for the hold time
// (room_hold_time; between requests room_idle_time, one whose last answer
// was vouched for as long as with no newcomer waiting), the one furthest past
// it going first, one between requests before a request: nothing
// holds a place for ever, only one being handled, upgraded or proved, or not
// looked at yet by its connection. The hold time is kRoomHeldLongest while
// no newcomer waits, and shrinks as they wait (as a proxy shrinks its
// timeouts under pressure): with how many wait, and with how long the first
// of them has waited, so that places turn over faster than newcomers come.
// Nor is one judged by what it has not sent while bytes it sent wait in the
// system for its own loop to read them: on a busy machine that loop may run
// late, and the lateness is the listener's, not the client's.
// Until one can be closed a newcomer waits its turn (room_wait). A listener
// keeps one room for its own account's connections and one for every other
// account's (runtime/peer_account.hpp), the same rules inside each.
//
// A connection keeps its own ConnectionProgress (from its own thread); the
// listener reads every one of them from its accept loop.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/compose.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/clock.hpp"
#include "runtime/notify.hpp"

namespace corvane::runtime {

// A request's first seconds are its own: its answer is not judged stalled
// before them (a client may begin to read it a while after it asked).
inline constexpr auto kRoomGrace = std::chrono::seconds(2);
// A new connection's first bytes follow its opening at once: one that has
// shown none this long after it was taken has sent nothing (a busy server
// may read bytes that came a while after they came, and those waiting
// unread keep it). As newcomers wait it has less, down to
// kRoomFirstBytesShortest (room_first_bytes_time).
inline constexpr auto kRoomFirstBytes = std::chrono::milliseconds(500);
inline constexpr auto kRoomFirstBytesShortest = std::chrono::milliseconds(250);
// A client writes a request's head in one go, and its body right after:
// a head still incomplete this long after its first byte, or a body not
// begun this long after its head, is a client holding the place.
inline constexpr auto kRoomHeadTime = std::chrono::milliseconds(500);
// The pace below which a body is not moving, in bytes a second from its
// first byte (none yet: from the end of its head). A carrier's webhook in
// two pieces 2.5 s apart keeps its place with 40 bytes of its body in the
// first (real ones carry hundreds); a client trickling its body does not.
inline constexpr double kRoomBodyRate = 16.0;
// How long a request may hold its place while no newcomer waits: longer
// than a genuine exchange takes. The hold time shrinks from it to
// kRoomHeldShortest as newcomers wait: in full once one waits for every
// kRoomPlacesPerWaiting places of the room, or the first of them has waited
// kRoomPressureWaited, in proportion before; so few wait as the room turns
// over at the pace they come that a newcomer's turn comes soon (2,112
// places at 1,000 newcomers a second: some 220 wait, for 0.2 s). At the floor a request sent at line speed is still
// answered, and so is one whose body comes in two pieces a second apart (a
// carrier's webhook through the tunnel, on a busy machine); 2,112 places
// each held the whole hold time turn over 420 newcomers a second at 5 s,
// 1,000 at 2.1 s, 1,400 at the floor. A connection between requests holds
// its place kRoomIdleTimes as long as a request holds it above the floor
// (7 s with no newcomer waiting, none at full pressure): closing it races
// the request its client may be sending on it just then (the tunnel sends
// each webhook on a connection it keeps), yet when newcomers wait in their
// numbers it holds nothing at all.
inline constexpr auto kRoomHeldLongest = std::chrono::seconds(5);
inline constexpr auto kRoomHeldShortest = std::chrono::milliseconds(1500);
inline constexpr auto kRoomPressureWaited = std::chrono::milliseconds(1500);
inline constexpr std::size_t kRoomPlacesPerWaiting = 8;
static_assert(kRoomFirstBytes < kRoomHeldShortest);
inline constexpr int kRoomIdleTimes = 2;
// An answer whose write has moved nothing for this long is stalled.
inline constexpr auto kRoomWriteStall = std::chrono::seconds(1);
// A request none of whose bytes has moved for this long has stalled, either
// way: with no room left to wait it turns over with what does nothing, while
// one whose bytes keep coming within it keeps its place (a carrier's webhook
// in two pieces half a second apart, read late on a busy machine).
// That is in a room of kRoomStalledPlaces or more as the first newcomer
// begins to wait; a smaller room, whose places the same newcomers turn
// over sooner, allows less in proportion, and so does a room whose
// newcomers have waited longer without a break, down to none once they
// have waited kRoomPressureWaited (room_stall_time): a burst's own
// requests, stalled as they came, turn over before a newcomer waits long,
// wave after wave, while a webhook whose first piece came before the burst
// has its pause.
inline constexpr auto kRoomStalled = std::chrono::seconds(1);
inline constexpr std::size_t kRoomStalledPlaces = 2048;
// How soon a listener looks again while only connections being handled
// (which move on by themselves) fill it.
inline constexpr auto kRoomRecheck = std::chrono::milliseconds(100);

class ConnectionProgress {
 public:
  enum class Phase : std::uint8_t {
    fresh,    // taken by the listener, not yet looked at by its connection
    waiting,  // for a request, none of whose bytes has come
    head,     // a request's head
    body,     // its body
    working,  // the request is being handled
    writing,  // its answer
    kept,     // upgraded and placed, or proved itself: never closed for room
    ending,   // an upgraded socket on its way out: closed first
    closing,  // taken by the listener to make room
  };

  // Made as the listener takes the connection. `freed`, when given, is
  // signalled each time the connection becomes one that may be closed
  // sooner: an upgraded socket ending, a request ending (its connection is
  // judged from then by the time it waits for the next).
  explicit ConnectionProgress(Clock& clock, Notify* freed = nullptr);

  // Each returns false once the listener has taken the connection (it is
  // being closed: whatever it was doing is to end).
  // A listener that took the connection a while before it gave it a place
  // (it waited its turn) counts its time from now, while it is fresh.
  void placed();
  bool wait_request();               // between two requests, or before the first
  // Bytes of the request came (0: some wait to be read): the first begin it.
  bool got_bytes(std::size_t n);
  // `n` bytes of the request came with the one before (it was read with
  // them): the request begins as got_bytes, pipelined.
  bool got_pipelined(std::size_t n);
  // The head is in (`head_bytes` of what came), announcing a body of
  // `body_bytes` (the rest of what came is the body's). The length the
  // client chose is not what its pace is judged by.
  bool got_head(std::size_t head_bytes, std::uint64_t body_bytes);
  bool work();
  bool write();         // the answer starts
  bool wrote_bytes();   // some of it went out
  bool keep();
  // Whether the answer being given accepts a request only a genuine peer
  // makes (a carrier's webhook whose signature checked): until its next
  // request the connection then holds its place as long as with no
  // newcomer waiting, the tunnel's pauses between webhooks included.
  void vouch(bool accepted) { vouched_.store(accepted, std::memory_order_release); }
  bool vouched() const { return vouched_.load(std::memory_order_acquire); }
  // An upgraded socket no longer holds a place (refused, timed out, closing).
  bool end();

  Phase phase() const { return phase_.load(std::memory_order_acquire); }
  // The first byte of the request (while waiting: since when it waits).
  TimePoint began() const;
  TimePoint moved() const;  // when a byte last went either way (else began)
  // When the exchange it holds its place for began: its request's first
  // byte, or for one that came with the one before the first of that chain.
  TimePoint exchange_began() const;
  // When the listener took the connection: gave it its place.
  TimePoint opened() const;
  // The body's bytes so far, and when it falls below kRoomBodyRate if
  // nothing more comes.
  std::uint64_t body_received() const;
  TimePoint body_slow_at() const;
  // This request came with the one before: the connection had an answer.
  bool pipelined() const { return pipelined_.load(std::memory_order_acquire); }
  // No byte has come yet since the listener took it.
  bool new_and_silent() const { return silent_.load(std::memory_order_acquire); }

  // The connection's socket (-1: none any more), and whether bytes the
  // client sent wait in the system unread by the connection's loop.
  void watch_socket(int fd) { fd_.store(fd, std::memory_order_release); }
  bool unread_waiting() const;

  // The listener's side: takes a connection it may close (not being
  // handled, kept, or already taken), and when `judged` is given only while
  // it is still in that phase; false when it moved on meanwhile.
  bool take_for_room(std::optional<Phase> judged = std::nullopt);

 private:
  bool enter(Phase p);
  void stamp_moved();

  Clock& clock_;
  Notify* freed_;
  std::atomic<std::int64_t> opened_;
  std::atomic<Phase> phase_{Phase::fresh};
  std::atomic<std::int64_t> began_;
  std::atomic<std::int64_t> moved_;
  std::atomic<std::int64_t> exchange_;
  // The request's bytes so far, and where its body starts and ends (the
  // connection's own thread writes them; the listener only reads).
  std::atomic<bool> silent_{true};
  std::atomic<bool> pipelined_{false};
  std::atomic<bool> vouched_{false};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> body_from_{0};
  // When the body's first byte came (the head's end until then).
  std::atomic<bool> body_started_{false};
  std::atomic<std::int64_t> body_began_{0};
  std::atomic<int> fd_{-1};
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
          if (n > 0) progress_.got_bytes(n);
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

enum class RoomVictim : std::uint8_t {
  sent_nothing,
  slowest,
  held_longest,  // held past the hold time
};

// The newcomers of a room waiting their turn: how many, and how long the
// first of them has waited; and how many places the room has.
// With no room left for another to wait, or the first of them waiting
// kRoomWaitedMost (`at_once`), the pressure acts at once: when none is past
// its time, a new connection that has sent nothing goes first, then one
// between requests, then a request that has stalled (kRoomStalled), the
// longest stalled first, whatever protects it but being handled, kept, not
// looked at yet, or vouched for between requests; a newcomer is not closed,
// nor kept waiting long, while one of those can turn over. A request in
// flight, its bytes moving, is not turned over at once: it goes once it
// stalls, or past its hold time as any.
struct RoomPressure {
  std::size_t waiting = 0;
  Duration waited{0};
  std::size_t places = 0;
  bool at_once = false;
  // How long newcomers have waited without a break (the queue not empty),
  // once it overflowed: a burst larger than the room and its queue turns
  // the room over in waves, each first newcomer waiting anew.
  Duration pressed{0};
};
inline constexpr auto kRoomWaitedMost = std::chrono::milliseconds(250);

// How long a request may hold its place under `pressure`, and a
// connection between two requests.
Duration room_hold_time(const RoomPressure& pressure);
Duration room_idle_time(const RoomPressure& pressure);
// How long a request's bytes may pause before it has stalled, at once.
Duration room_stall_time(const RoomPressure& pressure);
// How long a new connection may take to send its first bytes.
Duration room_first_bytes_time(const RoomPressure& pressure);

struct RoomChoice {
  // The connection to close (an index into what was given), and why.
  std::optional<std::size_t> victim;
  RoomVictim why = RoomVictim::sent_nothing;
  ConnectionProgress::Phase phase = ConnectionProgress::Phase::waiting;  // the victim's, as judged
  // With none: when the first of them may be closed if nothing moves (none:
  // none will be by itself).
  std::optional<TimePoint> next;
  bool at_once = false;  // chosen only because the pressure acts at once
};

// Picks among `held` (a null entry is ignored) by the order above, at `now`,
// under `pressure`.
RoomChoice room_choose(std::span<const ConnectionProgress* const> held, TimePoint now,
                       const RoomPressure& pressure = {});

// The turnover of a full queue, one rule for every listener's room: takes
// the one room_choose picks among `held` with the pressure acting at once
// (`take`: the listener takes entry i, judged in that phase; false when it
// moved on meanwhile). One that moved on between the choice and the taking
// is judged no more and the choice is made again among the others (their
// entries in `held` are cleared), so that a newcomer is closed only when
// none of them may go. The choice taken, or none.
std::optional<RoomChoice> room_take_at_once(std::vector<const ConnectionProgress*>& held, TimePoint now,
                                            RoomPressure pressure,
                                            const std::function<bool(std::size_t, ConnectionProgress::Phase)>& take);

// A newcomer of a full room (the server's or the interface's) that would
// wait behind others waiting already is answered at once when its socket
// already holds a whole request of no more than kRoomWholeRequest bytes, its
// head and all of its body: a probe or a complete webhook is over as soon as
// it is answered, while a burst of requests held unfinished fills the queue
// and turns the room over only as they stall (a genuine request in two
// pieces waits its turn as before). Up to kRoomAnsweredOver of them go over
// the room's places at once, each only for as long as its answer takes:
// that answer ends its connection (`Connection: close`), so those places
// are free again for the next whole request, never held between requests.
// One that finds them all taken waits ahead of the queue's unfinished
// requests, and is answered as soon as one is free. Read without taking the
// bytes off the socket; false for a socket that holds less, or none.
inline constexpr std::size_t kRoomWholeRequest = 8 * 1024;
inline constexpr std::size_t kRoomAnsweredOver = 64;
// A waiting newcomer is looked at once as its first bytes come, and once
// more this long after when they are not yet a whole request: a client may
// write a head and its body apart, the body a few milliseconds later.
inline constexpr auto kRoomWholeLookAgain = std::chrono::milliseconds(50);
bool room_whole_request_waits(int fd);

// Waits until `look_again` or a signal on `left` (a connection ended, or
// may be closed sooner), whichever comes first.
boost::asio::awaitable<void> room_wait(Clock& clock, TimePoint look_again, Notify& left);

// With the owner's room full, as many newcomers waiting as may, and none of
// its places able to turn over at once, a listener keeps newcomers over its
// queue as the descriptors left allow (runtime::descriptors_over_queue,
// sized as the queue first overflows), a whole request among them answered
// at once as behind any others; past those it takes no more from the
// system's listen queue, as a server under overload does: the system holds
// them there (up to its listen backlog, net.core.somaxconn), rather than the
// listener taking them only to close them unanswered. The newcomer it took
// last is held meanwhile: `take` (placing it, answering it or giving it its
// turn; true once done) is tried again each time the queue moves (a signal
// on `moved`) and every kRoomRecheck, as a request may stall meanwhile; the
// listener accepts again once it is done.
boost::asio::awaitable<void> room_hold_newcomer(Clock& clock, Notify& moved, std::function<bool()> take);

}  // namespace corvane::runtime
