#pragma once
// The application time zone: the zone named in the settings when it is a
// known IANA name, else the computer's zone, else UTC. Every clock shown to
// the user, every per-day statistic and every schedule check uses it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace corvane {

enum class TimezoneSource : std::uint8_t { Auto = 0, Chosen = 1, Fallback = 2 };

// "auto", "chosen", "fallback".
std::string_view timezone_source_text(TimezoneSource source);

struct AppTimeZone {
  std::string name;                        // IANA name; "UTC" for the fallback
  const date::time_zone* zone = nullptr;   // null: no time-zone database, plain UTC
  TimezoneSource source = TimezoneSource::Fallback;

  // Offset from UTC, in minutes, in force at the instant (ms since 1970).
  std::int32_t offset_minutes_at(std::int64_t ms) const;
};

// Stores the settings' zone text (trimmed) as the configured zone.
void timezone_set(std::string_view configured);
// Resolves the configured text against the computer's zone, read anew on
// every call. Never fails.
AppTimeZone timezone_current();
// The computer's zone name; none (and a warning) when it cannot be read.
std::optional<std::string> timezone_system();
AppTimeZone timezone_resolve(std::string_view configured, const std::optional<std::string>& system_zone);

struct TimezoneInfo {
  std::optional<std::string> system;  // the computer's zone when known
  std::string effective;
  TimezoneSource source = TimezoneSource::Fallback;
  std::vector<std::string> zones;
  // {"system":…|null,"effective":…,"source":…,"zones":[…]}
  std::string to_json() const;
};
TimezoneInfo timezone_info();

// The selectable zones: every zone and alias name of the time-zone database
// whose first part is one of the ten world regions (Africa ... Pacific), plus
// "UTC", sorted by bytes, without duplicates.
const std::vector<std::string>& timezone_names();

// Whether the zone database knows the name (links included), or it is "UTC".
bool timezone_known(std::string_view name);
// The same list built afresh (the one above is built once).
std::vector<std::string> timezone_names_build();
// Reads the zone database now, once for the process: its first use opens
// every folder of zoneinfo in turn, so the start-up does it, with its own
// work, rather than the first call or whatever thread asks first (a warning
// when it can't be read; the next use tries again).
void timezone_database_load();

// Where the computer's zone is read from, in this order: the TZ variable
// (a zone name, or a path into a zoneinfo folder), the target of the
// /etc/localtime link, the first line of /etc/timezone.
struct SystemZoneProbe {
  std::optional<std::string> tz_env;
  std::filesystem::path localtime = "/etc/localtime";
  std::filesystem::path timezone_file = "/etc/timezone";

  static SystemZoneProbe from_environment();
};
std::optional<std::string> timezone_system_from(const SystemZoneProbe& probe);

}  // namespace corvane
