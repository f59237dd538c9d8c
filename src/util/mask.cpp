#include "util/mask.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace corvane {

std::string phone_mask(std::string_view number) {
  std::string_view t = util::trim(number);
  if (t.empty()) return {};
  std::string digits;
  for (char c : t) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const std::size_t n = digits.size();
  // Not a number to shorten: shown as it came. This is display text (the
  // call history, notifications, after-call payloads); a log line escapes
  // it where it writes it.
  if (n < 6) return std::string(t);
  const bool plus = t.front() == '+';
  std::string out;
  if (plus && n == 11 && digits.starts_with("40")) {
    out = "+40 ";
    out.append(digits, 2, 3);
    out += " *** ";
    out.append(digits, 8, 3);
    return out;
  }
  if (plus) out += '+';
  out.append(digits, 0, std::min<std::size_t>(n - 3, 5));
  out += " *** ";
  out.append(digits, n - 3, 3);
  return out;
}

std::string secret_mask(std::string_view secret) {
  static constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022";
  std::string_view t = util::trim(secret);
  std::string out(kBullets);
  const std::size_t n = util::utf8_length(t);
  if (n <= 7) return out;
  std::size_t start = 0;
  for (std::size_t skipped = 0; skipped < n - 4; ++skipped) start += util::utf8_next(t, start).size;
  // Bad bytes are written as U+FFFD so the masked text is always valid UTF-8.
  for (std::size_t i = start; i < t.size();) {
    util::Utf8Char c = util::utf8_next(t, i);
    if (c.valid) {
      out.append(t.substr(i, c.size));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += c.size;
  }
  return out;
}

std::string secret_echo_mask(std::string_view text, std::string_view secret) {
  constexpr std::size_t kRun = 8;
  secret = util::trim(secret);
  if (secret.size() < kRun || text.size() < kRun) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i + kRun <= text.size();) {
    // The longest run of the secret that starts here.
    std::size_t longest = 0;
    for (std::size_t j = 0; j + kRun <= secret.size(); ++j) {
      std::size_t n = 0;
      while (i + n < text.size() && j + n < secret.size() && text[i + n] == secret[j + n]) ++n;
      longest = std::max(longest, n);
    }
    if (longest < kRun) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out += "\u2022\u2022\u2022\u2022";
    i += longest;
    copied = i;
  }
  out.append(text.substr(copied));
  return out;
}

bool header_value_is_masked(std::string_view value) {
  return value.substr(0, 12) == "\u2022\u2022\u2022\u2022";
}

}  // namespace corvane
