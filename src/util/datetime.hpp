#pragma once
// Wall-clock milliseconds and the local date-and-time text.
#include <cstdint>
#include <string>

namespace corvane {

// Milliseconds since 1970-01-01 00:00 UTC from the system clock (truncated);
// a clock set before 1970 yields 0.
std::int64_t now_ms();

// "YYYY-MM-DD HH:MM" for an instant shifted by `offset_minutes` from UTC.
// Proleptic Gregorian calendar, any signed 64-bit instant, no seconds.
std::string format_datetime_local(std::int64_t ms, std::int32_t offset_minutes);

}  // namespace corvane
