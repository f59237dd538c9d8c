/*
 * Writes the throttled warnings for refused carrier requests and works out the source they name.
 * Header values and the peer alike go through log::outside_text with the same length limit.
 */
#include "telephony/routes/refusal_log.hpp"

#include "base/log.hpp"
#include "base/log_text.hpp"
#include "util/text.hpp"

namespace corvane::telephony {

namespace {

constexpr std::string_view kLog = "telephony/routes";
// A source is an address: longer is no address.
constexpr std::size_t kSourceLimit = 64;

}  // namespace

void RefusalLog::refused(std::string_view text, std::string_view source) {
  auto held = lines_.pass();
  // An empty result holds this line back; a number says how many were held since the last one
  // written, so 0 takes the short wording.
  if (!held) return;
  if (*held == 0) {
    log::warn(kLog, "{} — de la {}", text, source);
  } else {
    log::warn(kLog, "{} — de la {}; încă {} refuzate de la mesajul anterior", text, source, *held);
  }
}

std::string carrier_request_source(const HeaderList& headers, std::string_view peer) {
  if (auto cf = header_first(headers, "cf-connecting-ip")) {
    const std::string_view v = util::trim(*cf);
    if (!v.empty()) return log::outside_text(v, kSourceLimit);
  }
  if (auto xff = header_first(headers, "x-forwarded-for")) {
    std::string_view v = *xff;
    // "a, b" leaves "b" once trimmed; a value with no comma is used whole, and a blank one falls
    // through to the peer.
    if (auto comma = v.rfind(','); comma != std::string_view::npos) v = v.substr(comma + 1);
    v = util::trim(v);
    if (!v.empty()) return log::outside_text(v, kSourceLimit);
  }
  return log::outside_text(peer, kSourceLimit);
}

}  // namespace corvane::telephony
