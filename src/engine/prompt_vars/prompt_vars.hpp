#pragma once
// The values an agent's texts can name ({{salut}}, {{numar_apelant}}, ...)
// for one call or one preview, the greeting and the part of the day chosen
// from the local time, the local date and time line of the system prompt,
// and the clock record stored with the call. Every value is worded in the
// agent's language.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/call/call_clock.hpp"
#include "models/enums.hpp"
#include "timezone/timezone.hpp"

namespace corvane::engine {

// One instant as the application time zone shows it.
struct LocalMoment {
  std::int64_t year = 1970;
  unsigned month = 1;    // 1..12
  unsigned day = 1;      // 1..31
  unsigned hour = 0;     // 0..23
  unsigned minute = 0;   // 0..59
  unsigned weekday = 3;  // 0 Monday .. 6 Sunday
  std::string zone = "UTC";
};

// The instant (ms since 1970 UTC) in the zone, with the zone's offset at
// that instant (daylight saving included).
LocalMoment local_moment_at(std::int64_t ms, const AppTimeZone& zone);

struct PromptVars {
  std::string agent_name;
  std::optional<std::string> caller_number;
  std::optional<std::string> called_number;
  std::optional<std::string> forwarded_from;
  std::optional<std::string> call_id;
  LocalMoment now;
  std::uint32_t morning_until = 600;  // minutes after local midnight
  std::uint32_t day_until = 1080;
  std::uint8_t language = 0;  // 0 ro, 1 en, 2 it, 3 es, 4 auto/other (read as ro)
};

// The language byte of an agent language: auto gives 4.
std::uint8_t prompt_language_of(AgentLanguage language);

// HH:MM after trimming; each side a run of digits, optionally led by one
// "+"; hours ≤ 24, minutes ≤ 59, total ≤ 1440 ("24:00" gives 1440, "7:5"
// gives 425, "24:30" nothing).
std::optional<std::uint32_t> clock_time_parse(std::string_view text);
// The agent's thresholds as minutes: 600 and 1080 when they don't read.
std::uint32_t morning_until_minutes(std::string_view text);
std::uint32_t day_until_minutes(std::string_view text);

std::string greeting_text(const PromptVars& vars);
std::string day_moment_text(const PromptVars& vars);
std::string local_date_text(const PromptVars& vars);
std::string weekday_text(const PromptVars& vars);
// Local HH:MM of `now`.
std::string local_time_text(const PromptVars& vars);

// The one-line local date and time text, ending in a line feed.
std::string prompt_vars_build(const PromptVars& vars);

CallClock call_clock_build(const PromptVars& vars, ClockSource source);
ClockSource clock_source_of(TimezoneSource source);

// The eleven variables.
enum class PromptVariable : std::uint8_t {
  salut, ora, data, zi, moment, numar_apelant, numar_apelat, id_apel, nume_agent, numar_redirectionat,
  apel_redirectionat,
};
// The variable a lower-cased name (or one of its aliases) stands for.
std::optional<PromptVariable> template_variable_alias(std::string_view name);
// The value of a variable for these values.
std::string prompt_variable_value(PromptVariable variable, const PromptVars& vars);
// True when `forwarded_from` is present and not blank.
bool call_was_forwarded(const PromptVars& vars);

}  // namespace corvane::engine
