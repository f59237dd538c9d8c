#pragma once
// The alert texts: one line the owner reads on the phone (and for some
// alerts in a desktop notification), in the interface language of the
// moment it is built.
#include <cstdint>
#include <string>
#include <string_view>

#include "alerts/core.hpp"
#include "i18n/text.hpp"

namespace corvane::alerts {

std::string alert_text_build(const AlertEvent& event, std::uint32_t count, bool repeat);
// "5 calls affected"; Romanian puts "de" before counts whose last two
// digits are 0 or 20 and above.
std::string affected_calls_text(std::uint32_t n);
// Twilio, Telnyx, Zadarma; else the catalogue's label; else the id.
std::string alert_provider_name(std::string_view provider);

namespace texts {
extern const i18n::Text kAlertResolved;
}  // namespace texts

}  // namespace corvane::alerts
