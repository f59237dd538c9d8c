/*
 * Rewrites outside text so that a log line can hold it, with no state kept between calls.
 * outside_text walks the input one UTF-8 sequence at a time: utf8_at validates and measures the
 * sequence, and hidden picks the decoded characters that need an escape. outside_lines splits a
 * longer text first and hands over each line without its terminator, so line breaks between lines
 * survive while those inside a line are escaped.
 */
#include "base/log_text.hpp"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

namespace corvane::log {

namespace {

// The length of the UTF-8 sequence at `i` and its code point, or 0 when the
// bytes there are no well-formed sequence.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop below, which reads the continuation bytes: a sequence cut off by the
  // end of the text is refused here.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode. The bytes C0 8A would decode to
  // 0x0A, a newline in disguise, but that is below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Characters that change how the line reads rather than what it says.
bool hidden(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x200E && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

std::string outside_text(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(text.size() < limit ? text.size() : limit);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Tested only while input remains, so a text of exactly `limit` characters gets no mark: with
    // limit 3, "abc" stays whole and "abcd" becomes "abc…". An escape counts as one character, so
    // the output can be longer than `limit`.
    if (kept == limit) {
      out += "…";
      break;
    }
    ++kept;
    char32_t cp = 0;
    const std::size_t n = utf8_at(text, i, cp);
    if (n == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[i]));
      // Steps over one byte only, so decoding picks up again at the next: E2 41 gives \xe2
      // followed by A.
      ++i;
      continue;
    }
    // Doubled so that a backslash and an n in the text can't be mistaken for an escaped newline.
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (hidden(cp)) {
      if (cp < 0x80) {
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<std::uint32_t>(cp));
      } else {
        fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}", static_cast<std::uint32_t>(cp));
      }
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string outside_lines(std::string_view text, std::string_view indent) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 * indent.size());
  // Without this, a final newline would add a line holding only the indent. An empty text still
  // yields one such line.
  if (text.ends_with('\n')) text.remove_suffix(1);
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (start > 0) out += '\n';
    out += indent;
    // A line never has more characters than bytes, so this limit never cuts.
    out += outside_text(line, line.size());
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace corvane::log
