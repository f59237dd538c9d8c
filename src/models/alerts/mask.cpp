/*
 * Shortens a text to its two ends by listing where each character starts and cutting only at those
 * offsets, so a multi-byte character is never split.
 */
#include "models/alerts/mask.hpp"

#include <vector>

namespace corvane::alerts {

namespace {
// Byte offsets where each UTF-8 character starts.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  }
  return out;
}
}  // namespace

std::optional<std::string> mask_ends(std::string_view text, std::size_t keep) {
  auto starts = char_starts(text);
  // With keep 4, eight characters give nullopt; nine hide one.
  if (starts.size() <= 2 * keep) return std::nullopt;
  std::string out(text.substr(0, starts[keep]));
  out += "…";
  out += text.substr(starts[starts.size() - keep]);
  return out;
}

}  // namespace corvane::alerts
