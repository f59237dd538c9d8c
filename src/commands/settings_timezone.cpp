// settings_timezone_info: the computer's zone, the zone in use, how it was
// chosen and every known zone name. Takes no arguments and never waits.
#include "app/commands/command_table.hpp"
#include "timezone/timezone.hpp"

namespace corvane {
namespace {

Result<commands::JsonText> cmd_settings_timezone_info(const App&) {
  return commands::JsonText{timezone_info().to_json()};
}

const commands::CommandRegistration reg_tz{"settings_timezone_info", &cmd_settings_timezone_info};

}  // namespace
}  // namespace corvane
