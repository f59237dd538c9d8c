#pragma once
// Keypad digits carried in SIP INFO requests.
#include <optional>
#include <string_view>

namespace corvane::sip {

// The digit of an INFO request ("0123456789*#ABCD"), or none. The content
// type (compared in lower case) chooses the body's form:
//   application/dtmf-relay: the first line whose key is "Signal" (any case,
//     split at its first "=", both sides trimmed) gives the value, and only
//     that line is tried;
//   application/dtmf: the whole body, trimmed, is the value.
// A value of two or more ASCII digits is an event number, 0 to 15 naming the
// characters in that order (10 "*", 11 "#", 12 to 15 "A" to "D"); otherwise
// a leading digit, "*" or "#" is itself, "a" to "d" are upper-cased, and
// anything else must read as an unsigned 8-bit number ("+5") of at most 15.
std::optional<char> sip_info_dtmf_parse(std::string_view content_type, std::string_view body);

}  // namespace corvane::sip
