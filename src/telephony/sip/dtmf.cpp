/*
 * Extracts one keypad digit from the body of a SIP INFO request. The content type selects either a
 * line-by-line search for the signal key or the whole body, and both paths end in the same value
 * reader. No state is kept between calls, and the trimmed pieces are views into the caller's body.
 */
#include "telephony/sip/dtmf.hpp"

#include <charconv>
#include <string>

namespace corvane::sip {
namespace {

// The index is the event number, so the order must not change.
constexpr std::string_view kEventDigits = "0123456789*#ABCD";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<char> event_char(unsigned n) {
  if (n > 15) return std::nullopt;
  return kEventDigits[n];
}

std::optional<char> value_digit(std::string_view v) {
  if (v.empty()) return std::nullopt;
  bool all_digits = true;
  for (char c : v) all_digits = all_digits && is_digit(c);
  // "05" gives '5', "11" gives '#', and "16" gives none. A number too large for unsigned also
  // gives none.
  if (v.size() >= 2 && all_digits) {
    unsigned n = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
    return event_char(n);
  }
  // Only the first character counts here, so "5x" gives '5'.
  const char c = v.front();
  if (is_digit(c) || c == '*' || c == '#') return c;
  if (c >= 'A' && c <= 'D') return c;
  if (c >= 'a' && c <= 'd') return char(c - 'a' + 'A');
  // An unsigned 8-bit number with its sign: "+7".
  std::string_view digits = v;
  // A leading digit has already returned, so only a signed number can still succeed: "+12" gives
  // 'A', while "+7x" fails because the parse stops early.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !is_digit(digits.front())) return std::nullopt;
  unsigned n = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || n > 255) return std::nullopt;
  return event_char(n);
}

}  // namespace

std::optional<char> sip_info_dtmf_parse(std::string_view content_type, std::string_view body) {
  std::string type(content_type);
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  // Must be tested before the plain type, whose name is also found inside
  // "application/dtmf-relay". Searching for a substring lets parameters follow the type.
  if (type.find("dtmf-relay") != std::string::npos) {
    while (!body.empty()) {
      const std::size_t nl = body.find('\n');
      std::string_view line = body.substr(0, nl);
      // Emptying the body after an unterminated last line is what ends the loop.
      body = nl == std::string_view::npos ? std::string_view{} : body.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      if (!iequals(trim(line.substr(0, eq)), "signal")) continue;
      return value_digit(trim(line.substr(eq + 1)));
    }
    return std::nullopt;
  }
  if (type.find("application/dtmf") != std::string::npos) return value_digit(trim(body));
  return std::nullopt;
}

}  // namespace corvane::sip
