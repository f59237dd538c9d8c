#pragma once
// Two readers of Telnyx API answers. Both are pure and never fail: every
// input gives one answer.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/numbers/carrier_numbers.hpp"

namespace corvane::telnyx {

using TelnyxNumber = numbers::telnyx::RawNumber;

// The carrier's error code and a readable message from the body of an
// answer outside 200-299: the first element of "errors", its "code" (a
// number as the JSON writer writes it, or a string unchanged), and its
// trimmed "title" and "detail" joined as "title: detail" (the detail alone
// when it already begins with the title). None when the body is not such a
// document or both code and message would be empty.
std::optional<std::pair<std::string, std::string>> telnyx_error_body_read(std::string_view body);

// Whether the number can send text messages: a messaging profile that is
// neither blank nor "unavailable", and a status that is absent or exactly
// "active".
bool telnyx_number_can_send_sms(const TelnyxNumber& number);

}  // namespace corvane::telnyx
