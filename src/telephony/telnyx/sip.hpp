#pragma once
// The Telnyx side of the application's SIP connection: one credential
// connection in the user's Telnyx account (found again by its stored id or
// by its name, else created) whose user name and password are those of the
// application's SIP connection of kind telnyx; the SIP server the user
// agent registers with; and every stored Telnyx number routed to the
// connection and attached to it at the carrier.
//
// Safe to run again after a failure at any step: the connection row and a
// replaced user name are saved before the first carrier write, the password
// is stored before it is sent, and a connection id is saved as soon as the
// carrier gives it, so a later run finds everything an earlier one made.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/lock.hpp"
#include "secrets/vault.hpp"
#include "telephony/carrier_store.hpp"
#include "telephony/sip/store.hpp"
#include "telephony/telnyx/api.hpp"

namespace corvane::telnyx {

inline constexpr auto kSipLookupLimit = std::chrono::seconds(3);

// Whether the host name resolves (at least one address) within the limit.
using SipHostLookup = std::function<Async<bool>(std::string host, std::uint16_t port, runtime::Duration limit)>;

struct TelnyxSipEnv {
  telephony::CarrierStore store;
  SecretVault vault;
  // None: the system's resolver on the runtime's clock.
  SipHostLookup lookup;
};

namespace texts {
extern const i18n::Text kLabelSipConnection;  // "Telnyx SIP connection"
}  // namespace texts

// The saved SIP connection, its numbers attached.
Async<Result<sip::SipAccount>> telnyx_sip_provision(TelnyxSipEnv env, TelnyxClient client);

}  // namespace corvane::telnyx
