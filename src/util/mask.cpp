#include "util/mask.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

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

namespace {

constexpr std::string_view kEchoBullets = "\u2022\u2022\u2022\u2022";
constexpr std::size_t kEchoRun = 8;
constexpr std::size_t kEchoFoldedRun = 12;

// Whether `text` holds a run of `run` of the secret's characters in a row.
bool holds_run(std::string_view text, std::string_view secret, std::size_t run) {
  for (std::size_t j = 0; j + run <= secret.size(); ++j) {
    if (text.find(secret.substr(j, run)) != std::string_view::npos) return true;
  }
  return false;
}

// `text` with every run of `run` or more of the secret's characters in a
// row replaced by the bullets.
std::string mask_runs(std::string_view text, std::string_view secret, std::size_t run) {
  if (secret.size() < run || text.size() < run) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i + run <= text.size();) {
    // The longest run of the secret that starts here.
    std::size_t longest = 0;
    for (std::size_t j = 0; j + run <= secret.size(); ++j) {
      std::size_t n = 0;
      while (i + n < text.size() && j + n < secret.size() && text[i + n] == secret[j + n]) ++n;
      longest = std::max(longest, n);
    }
    if (longest < run) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out += kEchoBullets;
    i += longest;
    copied = i;
  }
  out.append(text.substr(copied));
  return out;
}

// Letters and digits only, folded to lower case: a key spaced out, cut by
// dashes or written in capitals reads the same.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// Whether `text` holds a run of the folded secret (or of it reversed) as
// long as kEchoFoldedRun, or the whole of a shorter one. Longer than a
// run as it is: folded, a key's letters meet words of the text more often
// (a test key holding the provider's name).
bool holds_folded(std::string_view text, const std::string& secret) {
  if (secret.empty()) return false;
  const std::string t = folded(text);
  const std::size_t run = std::min(kEchoFoldedRun, secret.size());
  const std::string reversed(secret.rbegin(), secret.rend());
  for (const std::string* s : {&secret, &reversed}) {
    for (std::size_t j = 0; j + run <= s->size(); ++j) {
      if (t.find(std::string_view(*s).substr(j, run)) != std::string::npos) return true;
    }
  }
  return false;
}

// %XX sequences decoded ("+" as a space), the rest as it is.
std::string percent_unwrapped(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The bytes of every run of Base64 (either alphabet) in `text`, decoded
// leniently from each of its first four characters, one after another.
std::string base64_unwrapped(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i;
    while (end < text.size() && value(text[end]) >= 0) ++end;
    for (std::size_t from = i; from < std::min(i + 4, end); ++from) {
      std::uint32_t bits = 0;
      int have = 0;
      for (std::size_t k = from; k < end; ++k) {
        bits = (bits << 6) | std::uint32_t(value(text[k]));
        have += 6;
        if (have >= 8) {
          have -= 8;
          out += static_cast<char>((bits >> have) & 0xFF);
        }
      }
      out += ' ';
    }
    i = end == i ? i + 1 : end;
  }
  return out;
}

}  // namespace

bool secret_echo_found(std::string_view text, std::string_view secret) {
  secret = util::trim(secret);
  if (secret.empty()) return false;
  const std::string key = folded(secret);
  const std::size_t run = std::min(kEchoRun, secret.size());
  // As it is, percent-encoded (once or twice: a URL inside a URL), or in
  // Base64 (a Basic header, a token), each also spaced, cased or reversed.
  const std::string once = percent_unwrapped(text);
  const std::string twice = percent_unwrapped(once);
  for (const std::string_view layer : {text, std::string_view(once), std::string_view(twice)}) {
    const std::string decoded = base64_unwrapped(layer);
    for (const std::string_view form : {layer, std::string_view(decoded)}) {
      if (holds_run(form, secret, run) || holds_folded(form, key)) return true;
    }
  }
  return false;
}

std::string secret_echo_mask(std::string_view text, std::string_view secret) {
  secret = util::trim(secret);
  if (secret.empty()) return std::string(text);
  // Runs of the key as it is go; a short key goes whole.
  std::string out = mask_runs(text, secret, std::min(kEchoRun, secret.size()));
  // Any other form of it left: none of the text is kept.
  if (secret_echo_found(out, secret)) return std::string(kEchoBullets);
  return out;
}

bool header_value_is_masked(std::string_view value) {
  return value.substr(0, 12) == "\u2022\u2022\u2022\u2022";
}

}  // namespace corvane
