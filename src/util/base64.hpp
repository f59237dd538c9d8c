#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace corvane::util {

// The padded encoding of the bytes.
std::string base64_encode(std::string_view bytes);
// Appends the padded encoding of the bytes to `out`.
void base64_encode_append(std::string& out, std::string_view bytes);
// The bytes of a canonical, padded encoding; nothing for any other text
// (wrong length, a byte outside the alphabet, misplaced padding, or padding
// that leaves non-zero bits).
std::optional<std::string> base64_decode(std::string_view text);

// The URL-safe alphabet ("-" and "_" for "+" and "/") without padding
// (RFC 4648 section 5).
std::string base64url_encode(std::string_view bytes);
// The bytes of an unpadded URL-safe text; nothing for a byte outside that
// alphabet (also "=", "+" and "/"), a length that no encoding has, or
// non-zero bits left in the last character.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace corvane::util
