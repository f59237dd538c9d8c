#pragma once
// Readings the Telnyx and Zadarma clients share: a base address without
// its trailing "/" characters, an amount that the carriers write either as a
// JSON number or as a decimal text, and a SIP server setting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace corvane::telephony {

std::string base_without_trailing_slashes(std::string_view base);
// A JSON number, or a text that reads whole as a finite decimal number
// once trimmed; none for anything else (a missing member included).
std::optional<double> json_amount(const json::Value* value);

struct SipServer {
  std::string host;
  std::optional<std::uint16_t> port;
};
// "host[:port]" split at the last colon; a port that is not a decimal
// 16-bit number (an optional "+" allowed) gives none, the host still being
// the part before the colon.
SipServer sip_server_split(std::string_view value);

}  // namespace corvane::telephony
