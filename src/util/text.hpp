#pragma once
// Small text helpers shared by the utilities: whitespace trimming with the
// Unicode notion of white space, and UTF-8 walking that tolerates bad bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::util {

// The view without leading and trailing white space (ASCII and the Unicode
// White_Space characters such as U+00A0 and U+3000).
std::string_view trim(std::string_view s);
// The view without leading white space (the same characters as trim()).
std::string_view trim_start(std::string_view s);
// True for the characters trim() removes.
bool is_white_space(char32_t c);
// Whether any character of the text is such white space.
bool contains_white_space(std::string_view s);

// One character of a UTF-8 text: its bytes in `s` starting at `pos`.
// An invalid or cut-off sequence counts as one character of one byte.
struct Utf8Char {
  char32_t code;     // U+FFFD for an invalid byte
  std::size_t size;  // bytes taken, at least 1
  bool valid;
};
Utf8Char utf8_next(std::string_view s, std::size_t pos);
// True when every byte belongs to a valid UTF-8 sequence.
bool utf8_valid(std::string_view s);

// Number of characters (Unicode scalar values; a bad byte counts as one).
std::size_t utf8_length(std::string_view s);
// The first `n` characters of the text (all of it when it is shorter).
std::string_view utf8_prefix(std::string_view s, std::size_t n);

// The UTF-8 bytes of code point `cp` (at most U+10FFFF), appended to `out`.
void utf8_append(std::string& out, std::uint32_t cp);
// The text with every invalid byte replaced by U+FFFD (valid UTF-8).
std::string utf8_lossy(std::string_view s);
// The same, appended to `out`. A bad byte is never a line feed, so a text
// cut after its line feeds gives the same bytes piece by piece.
void utf8_lossy_append(std::string& out, std::string_view s);

// Every occurrence of `what` (not empty) removed from `s`, left to right.
void erase_all(std::string& s, std::string_view what);

// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace corvane::util
