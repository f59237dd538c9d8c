#include "models/call/call_record.hpp"

namespace corvane {

// Only written (lists, detail, live list, `call:started`); every key always,
// unset values as null, a cost that is not finite as null. The reader serves
// the round-trip check.
CORVANE_JSON_FIELDS(CallRecord, "CallRecord",
                    json::field<&CallRecord::id>("id"),
                    json::field<&CallRecord::agent_id>("agent_id"),
                    json::field<&CallRecord::agent_name>("agent_name"),
                    json::field<&CallRecord::source>("source"),
                    json::field<&CallRecord::direction>("direction"),
                    json::field<&CallRecord::from_number>("from_number"),
                    json::field<&CallRecord::to_number>("to_number"),
                    json::field<&CallRecord::status>("status"),
                    json::field<&CallRecord::mode>("mode"),
                    json::field<&CallRecord::engine>("engine"),
                    json::field<&CallRecord::started_at>("started_at"),
                    json::field<&CallRecord::ended_at>("ended_at"),
                    json::field<&CallRecord::duration_ms>("duration_ms"),
                    json::field<&CallRecord::cost_usd>("cost_usd"),
                    json::field<&CallRecord::recording_path>("recording_path"),
                    json::field<&CallRecord::summary>("summary"),
                    json::field<&CallRecord::extracted>("extracted"),
                    json::field<&CallRecord::error>("error"),
                    json::field<&CallRecord::latency>("latency"),
                    json::field<&CallRecord::webhook_status>("webhook_status"),
                    json::field<&CallRecord::trunk>("trunk"),
                    json::field<&CallRecord::end_reason>("end_reason"),
                    json::field<&CallRecord::forwarded_from>("forwarded_from"),
                    json::field<&CallRecord::after_call_failed>("after_call_failed"),
                    json::field<&CallRecord::clock>("clock"),
                    json::field<&CallRecord::outcome>("outcome"),
                    json::field<&CallRecord::outcome_reason>("outcome_reason"))
CORVANE_JSON_REGISTER(CallRecord);

}  // namespace corvane
