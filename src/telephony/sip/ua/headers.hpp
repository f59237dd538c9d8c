#pragma once
// Reading header values of SIP messages: one header by name, the user part
// of an address, percent decoding and comma lists.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telephony/sip/stack/message.hpp"
#include "telephony/sip/stack/uri.hpp"

namespace corvane::sip {

// The first header of that name (ASCII case ignored), its value trimmed.
std::optional<std::string> sip_header_value(const std::vector<stack::SipHeader>& headers, std::string_view name);

// The user part of an address header value ("Ana <sip:+40721@pbx;user=phone>;tag=1"
// gives "+40721"; a tel URI gives its number), percent-decoded and trimmed.
std::optional<std::string> sip_uri_user(std::string_view value);
// The numbers of a request's Diversion or History-Info header values, in
// order: the user part of each, values that give none or "" dropped.
std::vector<std::string> forwarded_numbers_collect(const std::vector<std::string>& values);

// "%2B40" -> "+40"; a '%' not followed by two hex digits stays; the bytes
// are then read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string sip_percent_decode(std::string_view text);

// The entries of a comma list (the stack's reader).
using stack::sip_header_list_split;

}  // namespace corvane::sip
