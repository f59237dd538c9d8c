#pragma once
// Why a call ended (`calls.end_reason`).
#include <optional>
#include <string>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane {

struct CallEndReason {
  EndReasonKind kind = EndReasonKind::caller_hangup;
  std::optional<std::string> detail;
  bool operator==(const CallEndReason&) const = default;
};
CORVANE_JSON_RECORD(CallEndReason);

}  // namespace corvane
