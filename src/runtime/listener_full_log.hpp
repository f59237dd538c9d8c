#pragma once
// The log line of a full listener. Whoever fills a listener can make it
// close a connection for every one they open: the line is written at most
// once per kListenerFullLogPeriod, with how many times it was full since
// the line before, so the owner sees the listener was full without the log
// being flooded. One per listener, safe from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/clock.hpp"
#include "runtime/listener_room.hpp"
#include "runtime/log_throttle.hpp"

namespace corvane::runtime {

inline constexpr auto kListenerFullLogPeriod = std::chrono::seconds(60);

// What a full listener did (see listener_room.hpp).
enum class RoomAction : std::uint8_t {
  closed_sent_nothing,  // closed a connection that had sent nothing of its request
  closed_slowest,       // closed the one making the least progress
  closed_longest_held,  // none else could be closed: the one held longest was
  closed_newcomer,      // none could be closed: the new one was closed unanswered
  queued,               // none could be closed yet: the new ones wait their turn
};

// What closing room_choose's victim for `why` is.
RoomAction room_action(RoomVictim why);

class ListenerFullLog {
 public:
  // `module`: the log module; `listener`: the name the lines start with.
  ListenerFullLog(std::string module, std::string listener, Clock& clock = system_clock());

  // `held` connections, the cap, were open, and the listener did `what`.
  void full(std::size_t held, RoomAction what);

 private:
  std::string module_;
  std::string listener_;
  LogThrottle lines_;
};

}  // namespace corvane::runtime
