#pragma once
// Random identifiers: UUID version 4 texts and 8-character base-62 ids.
#include <array>
#include <cstdint>
#include <string>

namespace corvane {

// A new random UUID v4, lower-case hyphenated, 36 characters.
std::string uuid_v4_text();
// A new random identifier of 8 characters from [0-9A-Za-z].
std::string base62_encode();
// A one-time token of 40 characters: the 32 hexadecimal digits of a new
// UUID v4 followed by `base62_encode` of another.
std::string one_time_token();

namespace ids_detail {
using Bytes16 = std::array<std::uint8_t, 16>;
// 16 bytes from the system's secure generator with the v4 version and
// variant bits set.
Bytes16 uuid_v4_bytes();
std::string uuid_text(const Bytes16& b);
// Bytes 0-5 and 8-9 (the version byte 6 and byte 7 are skipped) as a number
// written least significant digit first, exactly 8 digits.
std::string base62_from_bytes(const Bytes16& b);
}  // namespace ids_detail

}  // namespace corvane
