/*
 * Draws 16 random bytes in uuid_v4_bytes and writes them as text in two forms. Each public call
 * draws afresh, and one_time_token draws twice, so its two parts share no bytes.
 */
#include "util/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace corvane {
namespace ids_detail {

Bytes16 uuid_v4_bytes() {
  Bytes16 b{};
  std::size_t got = 0;
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No secure randomness: an identifier from anything weaker could
      // collide or be guessed, so stop rather than hand one out.
      std::abort();
    }
    // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped.
    got += static_cast<std::size_t>(n);
  }
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xFF turns into
  // 0x4F and 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

std::string uuid_text(const Bytes16& b) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

std::string base62_from_bytes(const Bytes16& b) {
  static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::uint64_t n = std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
                    std::uint64_t{b[3]} << 24 | std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 |
                    std::uint64_t{b[8]} << 48 | std::uint64_t{b[9]} << 56;
  std::string out(8, '0');
  // Eight digits hold less than 64 bits, so what is left of n afterwards is dropped. Low digits
  // come first: n = 62 gives "01000000".
  for (char& c : out) {
    c = alphabet[n % 62];
    n /= 62;
  }
  return out;
}

}  // namespace ids_detail

std::string uuid_v4_text() { return ids_detail::uuid_text(ids_detail::uuid_v4_bytes()); }
std::string base62_encode() { return ids_detail::base62_from_bytes(ids_detail::uuid_v4_bytes()); }

std::string one_time_token() {
  std::string token;
  for (char c : uuid_v4_text()) {
    if (c != '-') token.push_back(c);
  }
  return token + base62_encode();
}

}  // namespace corvane
