#include "models/call/end_reason.hpp"

namespace corvane {

// The array form needs both elements; `detail` may be null.
CORVANE_JSON_FIELDS(CallEndReason, "CallEndReason",
                    json::field<&CallEndReason::kind>("kind"),
                    json::field<&CallEndReason::detail>("detail"))
CORVANE_JSON_REGISTER(CallEndReason);

}  // namespace corvane
