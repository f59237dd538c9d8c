#include "telephony/routes/refusal_log.hpp"

#include "base/log.hpp"
#include "util/text.hpp"

namespace corvane::telephony {

namespace {

constexpr std::string_view kLog = "telephony/routes";

// Visible ASCII only, at most 64 characters: the value comes from outside.
std::string printable(std::string_view v) {
  std::string out;
  for (char c : v.substr(0, 64)) out += (c > 0x20 && c < 0x7F) ? c : '?';
  return out;
}

}  // namespace

void RefusalLog::refused(std::string_view text, std::string_view source) {
  auto held = lines_.pass();
  if (!held) return;
  if (*held == 0) {
    log::warn(kLog, "{} — de la {}", text, source);
  } else {
    log::warn(kLog, "{} — de la {}; încă {} refuzate de la mesajul anterior", text, source, *held);
  }
}

std::string carrier_request_source(const HeaderList& headers) {
  if (auto cf = header_first(headers, "cf-connecting-ip")) {
    const std::string_view v = util::trim(*cf);
    if (!v.empty()) return printable(v);
  }
  if (auto xff = header_first(headers, "x-forwarded-for")) {
    std::string_view v = *xff;
    if (auto comma = v.rfind(','); comma != std::string_view::npos) v = v.substr(comma + 1);
    v = util::trim(v);
    if (!v.empty()) return printable(v);
  }
  return "127.0.0.1";
}

}  // namespace corvane::telephony
