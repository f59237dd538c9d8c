#pragma once
// The tunnel task: obtains the tunnel program (the verified copy in `bin`,
// or a download checked against the release's SHA-256), writes its empty
// configuration and runs it in quick-tunnel mode against the local server,
// publishing the address it reports, restarting it with growing pauses and
// giving up after five failed runs in a row. Spawned by tunnel_launch
// (runtime.hpp) with the token that makes it the runtime's owner.
#include <string_view>

#include "i18n/text.hpp"

namespace corvane::telephony {

namespace texts {
extern const i18n::Text kConfigWriteFailed;
extern const i18n::Text kStartFailed;
extern const i18n::Text kNoAddressError;
extern const i18n::Text kNoAddress60;
extern const i18n::Text kNotConnected60;
extern const i18n::Text kRestarting;
extern const i18n::Text kGaveUp;
}  // namespace texts

inline constexpr std::string_view kProgramFile = "cloudflared";
inline constexpr std::string_view kConfigFile = "cloudflared-quick.yml";
// 59 bytes: the program needs a file, and this one keeps every default.
inline constexpr std::string_view kConfigText = "# Configurație goală: Corvane pornește un quick tunnel.\n";

}  // namespace corvane::telephony
