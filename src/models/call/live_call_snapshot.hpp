#pragma once
// One item of the `active_calls` answer: a running call with its live phase
// and the last texts of each side.
#include <optional>
#include <string>

#include "json/record.hpp"
#include "models/call/call_record.hpp"
#include "models/enums.hpp"

namespace corvane {

struct LiveCallSnapshot {
  CallRecord call;
  CallPhase phase = CallPhase::connecting;
  std::optional<std::string> last_caller_text;
  std::optional<std::string> last_agent_text;
  bool operator==(const LiveCallSnapshot&) const = default;
};
CORVANE_JSON_RECORD(LiveCallSnapshot);

}  // namespace corvane
