#include "models/call/live_call_snapshot.hpp"

namespace corvane {

CORVANE_JSON_FIELDS(LiveCallSnapshot, "LiveCallSnapshot",
                    json::field<&LiveCallSnapshot::call>("call"),
                    json::field<&LiveCallSnapshot::phase>("phase"),
                    json::field<&LiveCallSnapshot::last_caller_text>("last_caller_text"),
                    json::field<&LiveCallSnapshot::last_agent_text>("last_agent_text"))
CORVANE_JSON_REGISTER(LiveCallSnapshot);

}  // namespace corvane
