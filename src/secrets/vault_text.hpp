#pragma once
// Text measures of the vault: entries of the credential store are limited in
// UTF-16 code units, so the vault text is measured and cut in those units,
// always between characters.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::vault_text {

// Length of UTF-8 text in UTF-16 code units (a character above U+FFFF
// counts 2). Bytes that start no valid sequence count 1 each.
std::size_t utf16_units(std::string_view utf8);

// Cuts the text into consecutive pieces of at most `limit` UTF-16 units each,
// never inside a character; no piece is empty (an empty text gives none).
std::vector<std::string_view> split_units(std::string_view utf8, std::size_t limit);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace corvane::vault_text
