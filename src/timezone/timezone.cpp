/*
 * Works out which time zone the application uses, gives its offset from UTC at an instant and
 * lists the zones a user may pick. timezone_set keeps the setting's text in one process-wide slot
 * behind a lock; timezone_current and timezone_info copy it out, probe the computer and hand both
 * to timezone_resolve, which tries the setting, then the computer's zone, then UTC. Zone lookups
 * turn the library's exceptions into null, so an unknown name or an unreadable database leads to
 * the next choice instead of an error. "UTC" is accepted by name alone and so works without a
 * database.
 */
#include "timezone/timezone.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include <date/tz.h>

#include "json/escape.hpp"
#include "base/log.hpp"
#include "util/text.hpp"

namespace corvane {
namespace {

constexpr std::string_view kModule = "timezone";

// `text` is read and written only with `mu` held: shared for the copy in configured_text,
// exclusive in timezone_set.
struct Configured {
  std::shared_mutex mu;
  std::string text;
};
// A function-local static is built on first use, exactly once even with several threads, so the
// slot is ready whenever it is first asked for.
Configured& configured() {
  static Configured c;
  return c;
}

// Only zones of the ten world regions are offered: the legacy names
// ("US/Eastern", "EST5EDT", "Etc/GMT+3", "Cuba") would only confuse the list.
bool zone_in_region(std::string_view name) {
  static constexpr std::string_view kRegions[] = {"Africa",   "America", "Antarctica", "Arctic", "Asia",
                                                  "Atlantic", "Australia", "Europe",   "Indian", "Pacific"};
  // The cut is at the first slash: "America/Argentina/Buenos_Aires" gives "America" and passes,
  // "Etc/GMT+3" gives "Etc" and doesn't. A name without a slash is refused, which is why
  // timezone_names_build adds "UTC" itself.
  const auto slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view region = name.substr(0, slash);
  return std::find(std::begin(kRegions), std::end(kRegions), region) != std::end(kRegions);
}

// locate_zone throws both for an unknown name and for a database it can't load; null stands for
// either. The zone belongs to the library's database, so callers keep the pointer and never free
// it.
const date::time_zone* locate(const std::string& name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

// Any name of the zone database counts, not only those the list offers: a
// computer set to "Etc/UTC" or a setting stored as "US/Eastern" keeps its zone.
bool timezone_known(std::string_view name) {
  // Answered before the lookup, so "UTC" is known even when the database can't be read.
  if (name == "UTC") return true;
  if (name.empty()) return false;
  return locate(std::string(name)) != nullptr;
}

namespace {

bool is_known_zone(std::string_view name) { return timezone_known(name); }

// `zone` is null here when there is no database; offset_minutes_at then answers 0, which is right
// for UTC.
AppTimeZone utc_fallback() { return AppTimeZone{"UTC", locate("UTC"), TimezoneSource::Fallback}; }

// "…/zoneinfo/Europe/Bucharest" -> "Europe/Bucharest" (also under posix/ or right/).
std::optional<std::string> zone_from_zoneinfo_path(std::string_view path) {
  // The last "zoneinfo/" counts, and 9 is its length. "/usr/share/zoneinfo/posix/Europe/Rome"
  // leaves "posix/Europe/Rome", and the loop below cuts that to "Europe/Rome".
  std::size_t at = path.rfind("zoneinfo/");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view name = path.substr(at + 9);
  for (std::string_view sub : {"posix/", "right/"}) {
    if (name.starts_with(sub)) name.remove_prefix(sub.size());
  }
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// The computer's zone name, or the reason it cannot be told.
bool read_system_zone(const SystemZoneProbe& probe, std::string& name, std::string& why) {
  // An empty TZ is treated like an unset one, and the localtime link is asked next.
  if (probe.tz_env && !probe.tz_env->empty()) {
    std::string_view tz = *probe.tz_env;
    // TZ may carry a leading colon: ":Europe/Rome" is read as "Europe/Rome". A lone ":" leaves
    // nothing and the search goes on.
    if (tz.front() == ':') tz.remove_prefix(1);
    // Text that doesn't start with a slash is taken as a name, unchecked, and ends the search;
    // whether it is a known zone is for timezone_resolve to decide.
    if (!tz.empty() && tz.front() != '/') {
      name = std::string(tz);
      return true;
    }
    if (auto z = zone_from_zoneinfo_path(tz)) {
      name = *z;
      return true;
    }
    // A TZ path outside zoneinfo names no zone; the links below still may.
  }
  std::error_code ec;
  // Only one link is followed, and a relative target such as "../usr/share/zoneinfo/Europe/Rome"
  // works too, since only the part after "zoneinfo/" matters. When localtime is a plain file this
  // sets `ec` and the text file is tried.
  auto target = std::filesystem::read_symlink(probe.localtime, ec);
  if (!ec) {
    if (auto z = zone_from_zoneinfo_path(target.string())) {
      name = *z;
      return true;
    }
    why = probe.localtime.string() + " -> " + target.string() + " nu e în zoneinfo";
  } else {
    why = probe.localtime.string() + ": " + ec.message();
  }
  std::ifstream in(probe.timezone_file);
  std::string line;
  if (in && std::getline(in, line)) {
    std::string_view t = util::trim(line);
    if (!t.empty()) {
      name = std::string(t);
      return true;
    }
  }
  // Added to the reason the link failed, so the one warning tells about both places.
  why += "; " + probe.timezone_file.string() + " lipsește sau e gol";
  return false;
}

}  // namespace

std::string_view timezone_source_text(TimezoneSource source) {
  switch (source) {
    case TimezoneSource::Auto: return "auto";
    case TimezoneSource::Chosen: return "chosen";
    case TimezoneSource::Fallback: return "fallback";
  }
  return "fallback";
}

std::int32_t AppTimeZone::offset_minutes_at(std::int64_t ms) const {
  if (!zone) return 0;
  // The calendar library covers years 1 to 9999 safely.
  constexpr std::int64_t kMin = -62135596800000;  // 0001-01-01
  constexpr std::int64_t kMax = 253402300799999;  // 9999-12-31
  // Instants outside the range are moved to its nearest end, so they get the offset in force
  // there.
  ms = std::clamp(ms, kMin, kMax);
  try {
    date::sys_time<std::chrono::milliseconds> t{std::chrono::milliseconds(ms)};
    auto info = zone->get_info(t);
    // The offset includes summer time: 10800 seconds give 180. Old local times with odd seconds
    // are cut towards zero, so -4:56:02, which is -17762 seconds, gives -296.
    return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::minutes>(info.offset).count());
  } catch (const std::exception&) {
    return 0;
  }
}

void timezone_set(std::string_view text) {
  std::string trimmed(util::trim(text));
  Configured& c = configured();
  std::unique_lock lock(c.mu);
  c.text = std::move(trimmed);
}

namespace {
std::string configured_text() {
  Configured& c = configured();
  std::shared_lock lock(c.mu);
  // The returned copy is made before the lock is released, so a timezone_set running alongside
  // can't change it.
  return c.text;
}
}  // namespace

AppTimeZone timezone_current() { return timezone_resolve(configured_text(), timezone_system()); }

SystemZoneProbe SystemZoneProbe::from_environment() {
  SystemZoneProbe p;
  if (const char* tz = std::getenv("TZ")) p.tz_env = tz;
  return p;
}

// Warns on each failed call, so a caller that needs the zone twice should keep the result, as
// timezone_info does.
std::optional<std::string> timezone_system_from(const SystemZoneProbe& probe) {
  std::string name, why;
  if (read_system_zone(probe, name, why)) return name;
  log::warn(kModule, "fus orar: nu am putut citi fusul calculatorului: {}", why);
  return std::nullopt;
}

std::optional<std::string> timezone_system() { return timezone_system_from(SystemZoneProbe::from_environment()); }

AppTimeZone timezone_resolve(std::string_view setting, const std::optional<std::string>& system_zone) {
  std::string_view wanted = util::trim(setting);
  // Empty text and "auto" both mean the computer's zone, and the comparison is case-sensitive. An
  // unknown name such as "Mars/Base" is warned about and then treated the same way, so with the
  // computer on "Europe/Rome" the source reported is Auto, not Chosen.
  if (!wanted.empty() && wanted != "auto") {
    if (is_known_zone(wanted)) {
      std::string name(wanted);
      // A null zone is accepted only for "UTC"; any other name must have its zone, or the offsets
      // would silently be 0.
      if (const date::time_zone* z = locate(name); z || name == "UTC") {
        return AppTimeZone{std::move(name), z, TimezoneSource::Chosen};
      }
    }
    log::warn(kModule, "fus orar: setarea „{}” nu e un fus IANA cunoscut; se folosește fusul calculatorului",
              wanted);
  }
  if (!system_zone) {
    log::warn(kModule, "fus orar: fusul calculatorului nu a putut fi citit; se folosește UTC");
    return utc_fallback();
  }
  std::string_view sys = util::trim(*system_zone);
  if (is_known_zone(sys)) {
    std::string name(sys);
    if (const date::time_zone* z = locate(name); z || name == "UTC") {
      return AppTimeZone{std::move(name), z, TimezoneSource::Auto};
    }
  }
  log::warn(kModule, "fus orar: fusul calculatorului „{}” nu e cunoscut; se folosește UTC", sys);
  return utc_fallback();
}

namespace {
// The library loads the database on first use and throws if it can't; null lets the callers carry
// on without it.
const date::tzdb* zone_database() {
  try {
    return &date::get_tzdb();
  } catch (const std::exception& e) {
    log::warn(kModule, "fus orar: baza de fusuri orare nu a putut fi citită: {}", e.what());
    return nullptr;
  }
}
}  // namespace

void timezone_database_load() { (void)zone_database(); }

std::vector<std::string> timezone_names_build() {
  std::vector<std::string> out;
  // The system's zone files: old names ("Europe/Kiev") are there beside the
  // current ones, so a user's stored alias is still listed.
  if (const date::tzdb* db = zone_database())
    for (const auto& z : db->zones)
      if (zone_in_region(z.name())) out.push_back(z.name());
  // Added whatever the database gave, so the list is never empty.
  out.emplace_back("UTC");
  std::sort(out.begin(), out.end());
  // unique drops only equal neighbours, so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const std::vector<std::string>& timezone_names() {
  // Threads that call for the first time together wait for one build and share it; the reference
  // stays valid until the statics are destroyed at exit.
  static const std::vector<std::string> names = timezone_names_build();
  return names;
}

TimezoneInfo timezone_info() {
  TimezoneInfo info;
  // The computer's zone is read once so that a failure warns once.
  std::optional<std::string> sys = timezone_system();
  AppTimeZone current = timezone_resolve(configured_text(), sys);
  info.effective = current.name;
  info.source = current.source;
  if (sys) {
    std::string_view t = util::trim(*sys);
    // A zone the computer names but the database doesn't know is left out, so `system` is null in
    // the JSON while `effective` falls back.
    if (!t.empty() && is_known_zone(t)) info.system = std::string(t);
  }
  info.zones = timezone_names();
  return info;
}

// With no computer zone, no setting and no database this gives
// {"system":null,"effective":"UTC","source":"fallback","zones":["UTC"]}.
std::string TimezoneInfo::to_json() const {
  std::string out = "{\"system\":";
  if (system) {
    json::append_quoted(out, *system);
  } else {
    out += "null";
  }
  out += ",\"effective\":";
  json::append_quoted(out, effective);
  out += ",\"source\":";
  json::append_quoted(out, timezone_source_text(source));
  out += ",\"zones\":[";
  for (std::size_t i = 0; i < zones.size(); ++i) {
    if (i) out += ',';
    json::append_quoted(out, zones[i]);
  }
  out += "]}";
  return out;
}

}  // namespace corvane
