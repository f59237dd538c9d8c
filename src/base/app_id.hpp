#pragma once
// Identity of the application: names used for the data folder, the keyring,
// the autostart entry and the log file.
#include <string_view>

namespace corvane {
inline constexpr std::string_view kAppId = "ro.corvane.app";  // three-label identifier
inline constexpr std::string_view kAppName = "Corvane";
inline constexpr std::string_view kAppVersion = CORVANE_VERSION;
}  // namespace corvane
