/*
 * Decodes, trims and repairs UTF-8 text. The walking functions all rely on utf8_next, which takes
 * at least one byte even from a broken sequence, so their loops end on any input. Trimming and
 * prefixes return views into the caller's text, which must outlive them, while the repairing and
 * encoding functions write to a string.
 */
#include "util/text.hpp"

namespace corvane::util {
// Zero-width characters such as U+200B and U+FEFF aren't included, so trimming leaves them in
// place.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Start of the character that ends just before `end` (walking back over
// continuation bytes of one valid sequence only).
std::size_t prev_char_start(std::string_view s, std::size_t end) {
  // end must be above 0. The walk looks back over at most four bytes, the longest UTF-8 sequence.
  std::size_t start = end - 1;
  std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Utf8Char c = utf8_next(s, start);
  // If the sequence found doesn't stop exactly at end, the last byte stands alone: in "a" followed
  // by a stray 0x80, the answer is 1, not 0.
  return (c.valid && start + c.size == end) ? start : end - 1;
}

}  // namespace

// Requires pos < s.size(), as the first byte is read unchecked.
Utf8Char utf8_next(std::string_view s, std::size_t pos) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // A bad sequence gives up one byte at a time, so E2 82 at the end of a text counts as two
  // characters.
  const Utf8Char bad{0xFFFD, 1, false};
  unsigned char c = b(pos);
  std::size_t n = s.size() - pos;
  auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return {c, 1, true};
  // C0 and C1 are left out because they could only start overlong forms of ASCII; they fall
  // through to bad, as do stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    if (n < 2 || !cont(pos + 1)) return bad;
    return {char32_t((c & 0x1F) << 6 | (b(pos + 1) & 0x3F)), 2, true};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(pos + 1) || !cont(pos + 2)) return bad;
    if (c == 0xE0 && b(pos + 1) < 0xA0) return bad;   // overlong
    if (c == 0xED && b(pos + 1) >= 0xA0) return bad;  // surrogate
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    return {char32_t((c & 0x0F) << 12 | (b(pos + 1) & 0x3F) << 6 | (b(pos + 2) & 0x3F)), 3, true};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return bad;
    // Below 0x90 the code would fit in three bytes; after F4, 0x90 and up would exceed U+10FFFF.
    if (c == 0xF0 && b(pos + 1) < 0x90) return bad;
    if (c == 0xF4 && b(pos + 1) >= 0x90) return bad;
    return {char32_t((c & 0x07) << 18 | (b(pos + 1) & 0x3F) << 12 | (b(pos + 2) & 0x3F) << 6 |
                     (b(pos + 3) & 0x3F)),
            4, true};
  }
  return bad;
}

bool utf8_valid(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Char c = utf8_next(s, pos);
    if (!c.valid) return false;
    pos += c.size;
  }
  return true;
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8_next(s, i).size) ++n;
  return n;
}

std::string_view utf8_prefix(std::string_view s, std::size_t n) {
  std::size_t end = 0;
  // Advances by whole characters, so the cut never falls inside a valid sequence.
  for (std::size_t taken = 0; end < s.size() && taken < n; ++taken) end += utf8_next(s, end).size;
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    Utf8Char c = utf8_next(s, begin);
    if (!c.valid || !is_white_space(c.code)) break;
    begin += c.size;
  }
  std::size_t end = s.size();
  // When the text is all white space, begin has already reached the end, so prev_char_start is
  // never called with 0.
  while (end > begin) {
    std::size_t start = prev_char_start(s, end);
    Utf8Char c = utf8_next(s, start);
    if (!c.valid || !is_white_space(c.code)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace corvane::util

namespace corvane::util {

// The reverse of the decoding above: U+20AC becomes E2 82 AC. The range of cp isn't checked here.
void utf8_append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void utf8_lossy_append(std::string& out, std::string_view s) {
  // Valid runs are copied whole; ASCII bytes need no decoding.
  std::size_t run = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Utf8Char c = utf8_next(s, pos);
    if (!c.valid) {
      // Flushes the good bytes before the bad one, writes U+FFFD as its three bytes and starts the
      // next run behind it: "a", 0xFF, "b" becomes "a", EF BF BD, "b".
      out.append(s.substr(run, pos - run));
      out += "\xEF\xBF\xBD";
      run = pos + c.size;
    }
    pos += c.size;
  }
  out.append(s.substr(run));
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  utf8_lossy_append(out, s);
  return out;
}

bool contains_white_space(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Char c = utf8_next(s, pos);
    if (c.valid && is_white_space(c.code)) return true;
    pos += c.size;
  }
  return false;
}

std::string_view trim_start(std::string_view s) {
  const std::string_view t = trim(s);
  // trim() cuts the end as well, so only its start offset is used: for "  ab " that is 2, and "ab
  // " is returned with its last space.
  return t.empty() ? t : s.substr(std::size_t(t.data() - s.data()));
}

void erase_all(std::string& s, std::string_view what) {
  std::size_t at = s.find(what);
  // An empty pattern would match at the same place forever, so it leaves here.
  if (what.empty() || at == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  while (at != std::string::npos) {
    out.append(s, from, at - from);
    from = at + what.size();
    // The search goes on in the old text, so a match formed by a removal stays: taking "ab" out of
    // "aabb" leaves "ab".
    at = s.find(what, from);
  }
  out.append(s, from, std::string::npos);
  s = std::move(out);
}

}  // namespace corvane::util
