#pragma once
// Two operations the SIP layer shares: the registration status a connection
// shows when it could not start, and the refusal to edit or delete the
// connections the application manages at a carrier.
#include <optional>
#include <string_view>

#include "i18n/text.hpp"
#include "base/app_error.hpp"
#include "models/enums.hpp"
#include "models/sip/sip_status.hpp"
#include "runtime/clock.hpp"

namespace corvane::sip {

namespace texts {
extern const i18n::Text kPasswordUnreadable;
extern const i18n::Text kStartFailed;
extern const i18n::Text kTelnyxManaged;
extern const i18n::Text kZadarmaManaged;
}  // namespace texts

// A connection whose start failed with `message`: `registering` without
// error text while a retry attempt is in progress; otherwise `error` with
// "The connection password couldn't be read from the system keyring ({})…"
// (the message without its trailing dots) when the failure came from the
// vault, else "The connection didn't start: {}". `since` is the clock's
// calendar time in ms (0 before the epoch); no code, expiry or address.
SipRegStatus sip_start_error_text(std::string_view message, bool from_vault, bool retrying,
                                  runtime::Clock& clock = runtime::system_clock());

// `invalid_input` for a Telnyx or Zadarma connection (use the carrier's own
// reconnect or disconnect); none for Twilio and generic connections.
std::optional<AppError> sip_account_managed_refusal(SipAccountKind kind);

}  // namespace corvane::sip
