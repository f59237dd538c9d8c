#pragma once
// How long the caller's audio stopped on a call leg, as its packets or
// frames reached us: the longest time without any, and how many stops were
// longer than the session's grace for the network (each such stop counted
// toward the end of the caller's turn, unless the leg said it was silent).
// For the leg's network line at the end of the call.
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/clock.hpp"

namespace corvane::telephony {

class ArrivalGaps {
 public:
  // A packet or frame of the caller came at `at`.
  void arrived(runtime::TimePoint at);
  // The same, `sent_after` after the one before it by the sender's own
  // clock (RTP timestamps): only the time beyond that is a stop. A phone
  // that suppresses silence sends nothing while the caller is quiet, and
  // its timestamps leap by the pause; a network that holds the packets
  // back delivers them late with timestamps that follow on.
  void arrived(runtime::TimePoint at, runtime::Duration sent_after);
  // The sender said it goes silent (comfort noise): the time until its next
  // audio is no stop.
  void silent();
  std::uint64_t longest_ms() const { return longest_ms_; }
  std::uint64_t stops() const { return stops_; }

 private:
  std::optional<runtime::TimePoint> last_;
  std::uint64_t longest_ms_ = 0;
  std::uint64_t stops_ = 0;
};

// The two figures as the network lines give them.
std::string arrival_gaps_text(const ArrivalGaps& gaps);

}  // namespace corvane::telephony
