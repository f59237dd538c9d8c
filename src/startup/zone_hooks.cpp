// The time-zone database read by the start-up: its first read walks the
// whole zoneinfo folder, which a call's greeting or a background check would
// otherwise pay at a moment nobody chose.
#include "startup/startup_hooks.hpp"
#include "timezone/timezone.hpp"

namespace corvane::startup {
namespace {

const bool kZoneHooks = startup_hooks_edit([](StartupHooks& h) { h.zone_database_load = timezone_database_load; });

}  // namespace
}  // namespace corvane::startup
