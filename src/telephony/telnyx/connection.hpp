#pragma once
// The pure pieces of the application's Telnyx credential connection: the
// region whose SIP registrars are tried first, the credential user name
// rule and a new user name, the connection's settings body, and the
// connection id a stored SIP connection keeps.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "telephony/sip/store.hpp"

namespace corvane::telnyx {

enum class TelnyxRegion : std::uint8_t { europe = 0, australia = 1, canada = 2, default_ = 3 };

// The region of the account's numbers (their country codes), the time zone
// deciding between Canada and elsewhere and, when no number has a code, the
// whole choice.
TelnyxRegion telnyx_region_pick(std::span<const std::string> numbers, std::optional<std::string_view> time_zone);

// The carrier's SIP registrars of a region, in the order they are tried;
// each list ends with the global one.
std::span<const std::string_view> telnyx_region_hosts(TelnyxRegion region);

// 4 to 32 ASCII letters and digits, the first a letter.
bool telnyx_credential_name_valid(std::string_view name);

// "corvane" and the first 10 hexadecimal digits of a new random UUID.
std::string telnyx_connection_name();

// The credential connection's body, sent both to create and to update it.
json::Value telnyx_connection_settings(std::string_view user_name, std::string_view password,
                                       std::string_view connection_name);

// The Telnyx connection id stored in the connection's configuration, when
// present and not empty.
std::optional<std::string> sip_account_telnyx_connection_id(const sip::SipAccount& account);

}  // namespace corvane::telnyx
