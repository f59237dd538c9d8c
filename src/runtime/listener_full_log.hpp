#pragma once
// The log line of a full listener. Whoever fills a listener can make it
// close a connection for every one they open: the line is written at most
// once per kListenerFullLogPeriod, with how many were closed since the line
// before, so the owner sees the listener was full without the log being
// flooded. One per listener, safe from any thread.
#include <chrono>
#include <cstddef>
#include <string>

#include "runtime/clock.hpp"
#include "runtime/log_throttle.hpp"

namespace corvane::runtime {

inline constexpr auto kListenerFullLogPeriod = std::chrono::seconds(60);

class ListenerFullLog {
 public:
  // `module`: the log module; `listener`: the name the lines start with.
  ListenerFullLog(std::string module, std::string listener, Clock& clock = system_clock());

  // A connection closed because `held` connections, the cap, were open:
  // the oldest still reading its request, or (`newest`) the new one, when
  // none was.
  void closed(std::size_t held, bool newest);

 private:
  std::string module_;
  std::string listener_;
  LogThrottle lines_;
};

}  // namespace corvane::runtime
