/*
 * Turns loosely written carrier values into strict ones, with pure functions that share no state.
 * An amount or port that can't be read becomes an empty optional, so callers must test for it
 * before use.
 */
#include "telephony/carrier_answers.hpp"

#include <charconv>
#include <cmath>

#include "util/text.hpp"

namespace corvane::telephony {

std::string base_without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::optional<double> json_amount(const json::Value* value) {
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  const std::string_view text = util::trim(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  double out = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // Parsing must reach the end of the text: " 12.50 " gives 12.5, while "12.5 EUR" gives none.
  // from_chars also accepts "inf" and "nan", which isfinite drops.
  if (ec != std::errc() || ptr != end || !std::isfinite(out)) return std::nullopt;
  return out;
}

SipServer sip_server_split(std::string_view value) {
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return SipServer{std::string(value), std::nullopt};
  SipServer out{std::string(value.substr(0, colon)), std::nullopt};
  std::string_view port = value.substr(colon + 1);
  if (port.starts_with('+')) port.remove_prefix(1);
  // At most five digits keep n within 99999, so it can't overflow before the range test:
  // "host:70000" gives the host without a port.
  if (port.empty() || port.size() > 5) return out;
  std::uint32_t n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return out;
    n = n * 10 + std::uint32_t(c - '0');
  }
  if (n <= 65535) out.port = std::uint16_t(n);
  return out;
}

}  // namespace corvane::telephony
