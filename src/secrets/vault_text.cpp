/*
 * Measures, cuts and hashes UTF-8 text. Measuring and cutting step through characters with the
 * same width rule, so their counts agree.
 */
#include "secrets/vault_text.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "util/text.hpp"

namespace corvane::vault_text {
namespace {

// UTF-16 width of one character (a bad byte counts as one unit).
std::size_t units_of(const util::Utf8Char& c) { return c.code > 0xFFFF ? 2 : 1; }

}  // namespace

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    util::Utf8Char c = util::utf8_next(utf8, i);
    units += units_of(c);
    i += c.size;
  }
  return units;
}

// The pieces are views into the argument, whose bytes must outlive them.
std::vector<std::string_view> split_units(std::string_view utf8, std::size_t limit) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    util::Utf8Char c = util::utf8_next(utf8, i);
    std::size_t w = units_of(c);
    // With limit 3, two letters and then a 2-unit character give 2 + 2 > 3, so the cut falls
    // before that character. Requiring i > start prevents an empty piece when the first character
    // alone exceeds the limit.
    if (count + w > limit && i > start) {
      pieces.push_back(utf8.substr(start, i - start));
      start = i;
      count = 0;
    }
    count += w;
    i += c.size;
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
  // Two digits per byte keep leading zeros: 10 becomes "0a".
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace corvane::vault_text
