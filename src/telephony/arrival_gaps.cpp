/*
 * Keeps the last arrival time and measures each new arrival against it, so the first one, or the
 * first after a silence, only sets the reference.
 */
#include "telephony/arrival_gaps.hpp"

#include <fmt/format.h>

#include "engine/session/session.hpp"

namespace corvane::telephony {

void ArrivalGaps::arrived(runtime::TimePoint at) { arrived(at, runtime::Duration::zero()); }

void ArrivalGaps::arrived(runtime::TimePoint at, runtime::Duration sent_after) {
  // Arrivals 500 ms apart that the sender's clock puts 20 ms apart count as 480 ms; one that isn't
  // late adds nothing.
  if (last_ && at - *last_ > sent_after) {
    const auto ms =
        std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(at - *last_ - sent_after).count());
    longest_ms_ = std::max(longest_ms_, ms);
    if (ms > std::uint64_t(engine::kCallerGapGrace.count())) ++stops_;
  }
  last_ = at;
}

void ArrivalGaps::silent() { last_.reset(); }

std::string arrival_gaps_text(const ArrivalGaps& gaps) {
  return fmt::format("cel mai lung timp fără audio {} ms, {} opriri mai lungi de {} ms", gaps.longest_ms(),
                     gaps.stops(), engine::kCallerGapGrace.count());
}

}  // namespace corvane::telephony
