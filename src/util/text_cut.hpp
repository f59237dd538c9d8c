#pragma once
// Cuts of a text to a number of characters (Unicode scalar values, never
// bytes) with a mark that tells the reader something was left out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::util {

// The text unchanged when it has at most `limit` characters, else its first
// `limit` characters followed by "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// The same cut with a note in the language byte (0 ro, 1 en, 2 it, 3 es;
// anything else reads as Romanian): "… (trunchiat)", "… (truncated)",
// "… (troncato)", "… (truncado)".
std::string text_truncate_kind(std::string_view text, std::size_t limit, std::uint8_t lang);

}  // namespace corvane::util
