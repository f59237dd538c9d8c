#include "json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace corvane::json {
namespace {

// Shortest digits of a finite non-zero value and its decimal exponent, so that
// |v| = 0.D × 10^(point) with D = digits (point = position of the decimal
// point counted from the first digit).
template <typename F>
void shortest_digits(F v, std::string& digits, int& point) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  digits.clear();
  std::size_t i = 0;
  if (s[i] == '-') ++i;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') digits += s[i];
  }
  int exp = std::atoi(std::string(s.substr(i + 1)).c_str());
  // Trim trailing zeros of the significand (to_chars never writes them, but
  // keep the layout independent of that).
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  point = exp + 1;
}

// Shortest layout: a plain decimal while the point stays within `max_int`
// digits and the value is not too small, otherwise d.ddde±x.
template <typename F>
void append_shortest(std::string& out, F v, int max_int, int min_point) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (std::signbit(v)) out += '-';
  if (v == 0) {
    out += "0.0";
    return;
  }
  std::string d;
  int kk = 0;
  shortest_digits(std::fabs(v), d, kk);
  const int n = static_cast<int>(d.size());
  const int k = kk - n;
  if (k >= 0 && kk <= max_int) {
    out += d;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int) {
    out.append(d, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(d, static_cast<std::size_t>(kk));
  } else if (kk > min_point && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else {
    out += d[0];
    if (n > 1) {
      out += '.';
      out.append(d, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace

void append_f64(std::string& out, double v) { append_shortest(out, v, 16, -5); }
void append_f32(std::string& out, float v) { append_shortest(out, v, 13, -6); }

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

std::string format_f32(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

double f32_as_written(float v) {
  if (!std::isfinite(v)) return v;
  const std::string text = format_f32(v);
  double out = v;
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::string display_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string out;
  if (std::signbit(v)) out += '-';
  if (v == 0) return out + "0.0";
  std::string d;
  int point = 0;
  shortest_digits(std::fabs(v), d, point);
  const int n = static_cast<int>(d.size());
  if (point >= n) {
    out += d;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else if (point > 0) {
    out.append(d, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(d, static_cast<std::size_t>(point));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d;
  }
  return out;
}

}  // namespace corvane::json
