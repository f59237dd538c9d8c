#pragma once
// The clock a call ran under: local time, zone, greeting thresholds and the
// greeting that resulted (`calls.clock`, written once when the session starts).
#include <string>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane {

struct CallClock {
  std::string local_time;     // HH:MM
  std::string local_date;     // YYYY-MM-DD
  std::string timezone;       // IANA name or UTC
  ClockSource source = ClockSource::auto_;
  std::string morning_until;  // HH:MM
  std::string day_until;      // HH:MM
  std::string greeting;       // in the agent's language
  std::string moment;         // part of the day, in the agent's language
  bool operator==(const CallClock&) const = default;
};
CORVANE_JSON_RECORD(CallClock);

}  // namespace corvane
