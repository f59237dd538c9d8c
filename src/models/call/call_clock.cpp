/*
 * Maps the call clock to JSON, one key per member, so other records can carry it as a nested
 * object.
 */
#include "models/call/call_clock.hpp"

namespace corvane {

// Unlike the members of CallFilter, none here is marked json::Default.
CORVANE_JSON_FIELDS(CallClock, "CallClock",
                    json::field<&CallClock::local_time>("local_time"),
                    json::field<&CallClock::local_date>("local_date"),
                    json::field<&CallClock::timezone>("timezone"),
                    json::field<&CallClock::source>("source"),
                    json::field<&CallClock::morning_until>("morning_until"),
                    json::field<&CallClock::day_until>("day_until"),
                    json::field<&CallClock::greeting>("greeting"),
                    json::field<&CallClock::moment>("moment"))
CORVANE_JSON_REGISTER(CallClock);

}  // namespace corvane
