#pragma once
// The log lines of a full listener. Whoever fills a listener can make it
// close a connection for every one they open: a line is written at most
// once per kListenerFullLogPeriod, with how many times it was full since
// the line before, how many connections it closed to make room (and how many
// of those had a request under way) and how many newcomers it closed
// unanswered, so the owner sees the listener was full
// without the log being flooded. Once a newcomer gets a free place again,
// nothing having been full for kListenerEasedAfter (a flood that lets a
// place go free now and then has not ended), one more line says what was
// done since the last (at most one such line per line of a full listener).
// One per room of a listener, safe from any thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/clock.hpp"
#include "runtime/listener_room.hpp"

namespace corvane::runtime {

inline constexpr auto kListenerFullLogPeriod = std::chrono::seconds(60);
inline constexpr auto kListenerEasedAfter = std::chrono::seconds(1);

// What a full listener did (see listener_room.hpp). A line names what it
// closed; a request under way is named apart from a connection doing
// nothing, and counted apart among those closed for room.
enum class RoomAction : std::uint8_t {
  closed_sent_nothing,  // closed a connection that had sent nothing of its request
  closed_slowest,       // closed the request making the least progress
  closed_idle,          // closed a connection between two requests, held past its time or at once
  closed_in_flight,     // closed a request under way, held past its time or stalled
  closed_newcomer,      // none could be closed: the new one was closed unanswered
  closed_waiting_full,  // as many as may wait do: the new one was closed unanswered
  queued,               // none could be closed yet: the new ones wait their turn
  held_back,            // as many as may wait do, none can be closed: the new ones stay in the listen queue
};

// What closing room_choose's victim is.
RoomAction room_action(const RoomChoice& choice);

class ListenerFullLog {
 public:
  // `module`: the log module; `listener`: the name the lines start with.
  ListenerFullLog(std::string module, std::string listener, Clock& clock = system_clock());

  // `held` connections, the cap, were open, and the listener did `what`.
  void full(std::size_t held, RoomAction what);
  // A newcomer got a free place (cheap while nothing is to be said).
  void eased();

 private:
  std::string module_;
  std::string listener_;
  Clock& clock_;
  std::mutex mu_;
  std::optional<TimePoint> last_line_;
  TimePoint last_full_{};  // when it was last full
  // Since the last line: the times full, the connections closed to make
  // room, the newcomers closed unanswered.
  std::uint64_t times_ = 0;
  std::uint64_t closed_ = 0;
  std::uint64_t in_flight_ = 0;  // of those closed, requests under way
  std::uint64_t refused_ = 0;
  std::atomic<bool> unended_{false};  // a line of a full listener awaits the one saying it eased
};

}  // namespace corvane::runtime
