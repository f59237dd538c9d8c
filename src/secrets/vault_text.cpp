#include "secrets/vault_text.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace corvane::vault_text {
namespace {

// Length in bytes of the UTF-8 sequence starting with `lead` (1 for bytes that
// start no sequence, so the walk always moves on).
std::size_t seq_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// One character: its byte length (clamped to the text) and UTF-16 width.
struct Step {
  std::size_t bytes;
  std::size_t units;
};
Step step_at(std::string_view s, std::size_t i) {
  std::size_t n = seq_len(static_cast<unsigned char>(s[i]));
  if (i + n > s.size()) n = s.size() - i;
  return {n, n == 4 ? 2u : 1u};
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed sequence at s[i..i+n), or U+FFFF (not white).
char32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (n) {
    case 1: return b(0) < 0x80 ? b(0) : 0xFFFF;
    case 2: return ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    case 3: return ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    default: return 0xFFFF;
  }
}

}  // namespace

std::string_view trim_white(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = step_at(s, begin).bytes;
    if (!is_white(decode(s, begin, n))) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t n = step_at(s, start).bytes;
    if (start + n != end || !is_white(decode(s, start, n))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    Step st = step_at(utf8, i);
    units += st.units;
    i += st.bytes;
  }
  return units;
}

std::vector<std::string_view> split_units(std::string_view utf8, std::size_t limit) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    Step st = step_at(utf8, i);
    if (count + st.units > limit && i > start) {
      pieces.push_back(utf8.substr(start, i - start));
      start = i;
      count = 0;
    }
    count += st.units;
    i += st.bytes;
  }
  if (start < utf8.size()) pieces.push_back(utf8.substr(start));
  return pieces;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace corvane::vault_text
