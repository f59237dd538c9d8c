#include "alerts/web2sms_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvane::alerts {

namespace {

// Decodes the character at `i`; malformed bytes decode as U+FFFD (not space).
UChar32 decode_at(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

}  // namespace

std::string_view text_trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!u_isUWhiteSpace(decode_at(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!u_isUWhiteSpace(decode_at(s, probe))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string text_cut(std::string_view text, std::size_t max_chars) {
  std::string_view t = text_trim(text);
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < t.size() && count < max_chars) {
    decode_at(t, i);
    ++count;
  }
  if (i >= t.size()) return std::string(t);
  std::string out(t.substr(0, i));
  out += "…";
  return out;
}

}  // namespace corvane::alerts
