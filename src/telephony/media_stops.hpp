#pragma once
// How long a call's incoming media stopped, for the call's network line:
// the time between two packets (or frames) of the caller's stream beyond
// what the sender's own clock says passed between them. A phone that
// suppresses silence sends nothing while the caller is quiet, and its
// timestamps leap by the pause: that is no stop. A network that holds the
// packets back and then delivers them at once is. Both legs count them the
// same way: RTP by its timestamps, a carrier's media stream by its own.
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/clock.hpp"

namespace corvane::telephony {

struct MediaStops {
  runtime::Duration longest{};             // the longest stop
  std::uint64_t over_grace = 0;            // stops longer than the session's grace
  std::optional<runtime::TimePoint> last;  // when the packet before came
};

// A packet of the stream came at `arrival`, `sent_after` after the one
// before it by the sender's clock; none when that is not known (the
// stream's first packet, a new stream, timestamps that don't follow on):
// then only its arrival is noted.
void media_stops_note(MediaStops& stops, runtime::TimePoint arrival, std::optional<runtime::Duration> sent_after);

// Their words in the network line: "cea mai lungă oprire 1000 ms, 2 opriri
// peste 400 ms".
std::string media_stops_text(const MediaStops& stops);

}  // namespace corvane::telephony
