/*
 * Filters, cuts and joins UTF-8 texts. Most helpers are a test on one code point handed to one of
 * two loops: filter keeps matching characters wherever they stand, while leading_run stops at the
 * first that fails. Both loops step with util::utf8_next and copy the source bytes; append_utf8
 * encodes only where characters were mapped or arrive as code points. Nothing is kept between
 * calls.
 */
#include "models/results/text_helpers.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "models/call/text_cut.hpp"
#include "util/text.hpp"

namespace corvane {

// Writes one to four bytes depending on the size of c: U+20AC takes the three-byte branch and
// becomes E2 82 AC. The caller must pass a Unicode scalar value, as the ranges are not checked.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

namespace {

bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Copies the characters for which keep(c) holds.
template <typename Keep>
std::string filter(std::string_view s, Keep keep) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const auto ch = util::utf8_next(s, pos);
    if (keep(ch.code)) out.append(s.substr(pos, ch.size));
    pos += ch.size;
  }
  return out;
}

// The longest leading run of characters for which keep(c) holds.
template <typename Keep>
std::string leading_run(std::string_view s, Keep keep) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto ch = util::utf8_next(s, pos);
    if (!keep(ch.code)) break;
    pos += ch.size;
  }
  // pos has moved by whole characters only, so the cut can't split one. A first character that
  // fails gives an empty text.
  return std::string(s.substr(0, pos));
}

// Zero-width characters such as U+200B are not in this set: strip_whitespace keeps them and
// strip_invisible_chars removes them. The no-break space U+00A0 is in both.
bool unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t n) { return std::string(first_chars(text, n)); }

// Uses the same cut as truncate_chars, so the two results for one n join up to the original text.
// The size of the prefix is in bytes, as substr needs.
std::string skip_chars(std::string_view text, std::size_t n) {
  return std::string(text.substr(first_chars(text, n).size()));
}

std::string digits_only(std::string_view text) { return filter(text, ascii_digit); }

// n limits the characters kept, not those read: "+40 (21) 5" with n = 4 gives "+402". Going byte
// by byte works because only ASCII is accepted and the bytes of longer characters never match. A
// '+' is kept at any position.
std::string dial_chars_only(std::string_view text, std::size_t n) {
  std::string out;
  for (char c : text) {
    if (out.size() >= n) break;
    if (ascii_digit(char32_t(c)) || c == '+') out += c;
  }
  return out;
}

// Removes just the listed separators, so letters, '+' and tabs stay: "+40 (21) 555-01" becomes
// "+402155501".
std::string strip_phone_separators(std::string_view text) {
  return filter(text, [](char32_t c) {
    return !(c == 0x20 || c == 0xA0 || c == '(' || c == ')' || c == '-' || c == '.');
  });
}

std::string strip_invisible_chars(std::string_view text) {
  return filter(text, [](char32_t c) {
    return !(c == 0xA0 || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF);
  });
}

std::string strip_whitespace(std::string_view text) {
  return filter(text, [](char32_t c) { return !unicode_white_space(c); });
}

std::string version_file_chars(std::string_view text) {
  return filter(text, [](char32_t c) {
    return ascii_letter(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

// "utf-8; x" gives "utf-8"; a text that opens with a quote gives an empty result.
std::string charset_token(std::string_view text) {
  return leading_run(text, [](char32_t c) { return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '-'; });
}

// A colon ends the run, so "example.com:80" gives "example.com".
std::string host_token(std::string_view text) {
  return leading_run(text, [](char32_t c) { return ascii_letter(c) || ascii_digit(c) || c == '-' || c == '.'; });
}

// Reduces a text to its letters and digits in lower case, so that spacing, punctuation and case
// don't affect a comparison: "Hello, World 2!" becomes "helloworld2".
std::string sentence_match_key(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto ch = util::utf8_next(text, pos);
    pos += ch.size;
    const UChar32 c = UChar32(ch.code);
    const auto cat = u_charType(c);
    const bool keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || cat == U_DECIMAL_DIGIT_NUMBER ||
                      cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
    if (!keep) continue;
    // Full lower-case mapping of the lone character: no context rules apply.
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, c);
    // Lower case can be longer than its source: U+0130 becomes "i" and the combining dot U+0307.
    // Both are appended, because the test for letters ran on the source character only.
    UChar dst[8];
    UErrorCode err = U_ZERO_ERROR;
    // The empty locale name selects ICU's root rules, so the key doesn't change with the user's
    // language, as it would for a Turkish "I".
    const int32_t n = u_strToLower(dst, 8, src, src_len, "", &err);
    if (U_FAILURE(err)) {
      // If the mapping fails, the character goes in unchanged instead of being lost from the key.
      append_utf8(out, ch.code);
      continue;
    }
    for (int32_t i = 0; i < n;) {
      UChar32 lc;
      U16_NEXT(dst, i, n, lc);
      append_utf8(out, char32_t(lc));
    }
  }
  return out;
}

// Reverses code points, not visible characters, so a combining mark ends up before its base
// letter.
std::string reversed_chars(const std::vector<char32_t>& chars) {
  std::string out;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) append_utf8(out, *it);
  return out;
}

std::string json_text_parts(const std::vector<json::Value>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // Parts that are no object, or whose "text" is absent or no string, are skipped; the rest are
    // joined without a separator.
    if (!p.is_object()) continue;
    const auto it = p.find("text");
    if (it != p.end() && it->is_string()) out += it->get_ref<const std::string&>();
  }
  return out;
}

std::string concat_text_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

std::string format_byte_run(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high half comes first and each byte gives two digits, so 0A FF becomes "0aff" with its
    // leading zero.
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace corvane
