/*
 * Reads the system clock and turns an instant into text by integer arithmetic alone, with the
 * caller supplying the offset from UTC.
 */
#include "util/datetime.hpp"

#include <chrono>

#include <fmt/format.h>

namespace corvane {
namespace {

// Division rounding toward negative infinity.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Built-in division truncates toward zero: -1 / 1000 is 0, but that instant lies in second -1,
  // so the quotient drops by one when the signs differ and a remainder is left.
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string format_datetime_local(std::int64_t ms, std::int32_t offset_minutes) {
  const std::int64_t seconds = floor_div(ms, 1000) + std::int64_t{offset_minutes} * 60;
  const std::int64_t day = floor_div(seconds, 86400);
  const std::int64_t second_of_day = seconds - day * 86400;

  // Days to civil date on 400-year eras whose years begin on 1 March.
  const std::int64_t z = day + 719468;
  // Day 0 gives z = 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which ends as
  // 1970-01-01.
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;                                    // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next civil year.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);

  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", y, m, d, second_of_day / 3600,
                     (second_of_day % 3600) / 60);
}

}  // namespace corvane
