#pragma once
// Lines of one kind written at most once per period, so that whoever can
// cause them (anyone on the internet, a system out of descriptors) cannot
// flood the log and push out what was in it: the first at once, the ones
// after it within the period held back and counted, the count given with
// the next line written. Safe from any thread.
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/clock.hpp"

namespace corvane::runtime {

class LogThrottle {
 public:
  explicit LogThrottle(Duration period, Clock& clock = system_clock());

  // When this record is to be written now: how many were held back since
  // the line before. None: this one is held back (and counted).
  std::optional<std::uint64_t> pass();
  // Ends the run: the next record is written at once. Returns how many
  // were held back since the last line.
  std::uint64_t reset();

 private:
  Duration period_;
  Clock& clock_;
  std::mutex mu_;
  std::optional<TimePoint> last_line_;
  std::uint64_t held_ = 0;
};

}  // namespace corvane::runtime
