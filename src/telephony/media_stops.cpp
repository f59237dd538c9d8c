/*
 * Measures how much later than the sender's clock each packet came and words the result for the
 * call's network line.
 */
#include "telephony/media_stops.hpp"

#include <fmt/format.h>

#include "engine/session/session.hpp"

namespace corvane::telephony {

void media_stops_note(MediaStops& stops, runtime::TimePoint arrival, std::optional<runtime::Duration> sent_after) {
  const std::optional<runtime::TimePoint> before = stops.last;
  // A packet that arrives out of order never moves the mark back.
  if (!before || arrival > *before) stops.last = arrival;
  if (!before || !sent_after || arrival <= *before) return;
  const runtime::Duration passed = arrival - *before;
  if (passed <= *sent_after) return;
  // Packets 1000 ms apart that were sent 20 ms apart count as a stop of 980 ms.
  const runtime::Duration stop = passed - *sent_after;
  stops.longest = std::max(stops.longest, stop);
  if (stop > engine::kCallerGapGrace) ++stops.over_grace;
}

std::string media_stops_text(const MediaStops& stops) {
  const auto ms = [](runtime::Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  return fmt::format("cea mai lungă oprire {} ms, {} opriri peste {} ms", ms(stops.longest), stops.over_grace,
                     engine::kCallerGapGrace.count());
}

}  // namespace corvane::telephony
