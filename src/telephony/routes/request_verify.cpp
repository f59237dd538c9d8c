/*
 * Checks a Twilio webhook's signature by trying it against each base address the carrier may have
 * called, with the request target appended. Without an auth token the request is refused before
 * its signature is looked at. The first base that matches is returned together with what was
 * signed. Both refusals are a 403 with a fixed text, each logged through a throttle of its own.
 */
#include "telephony/routes/request_verify.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log_text.hpp"
#include "telephony/routes/refusal_log.hpp"
#include "telephony/public_url.hpp"
#include "telephony/rest/client.hpp"
#include "util/text.hpp"

namespace corvane::telephony {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The lengths are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Visible ASCII and tabs only.
bool header_text_ok(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

}  // namespace

std::optional<std::string_view> header_first(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string> twilio_verify_candidates(const std::optional<std::string>& public_base,
                                                  const HeaderList& headers) {
  std::vector<std::string> out;
  if (public_base) out.push_back(*public_base);
  auto host = header_first(headers, "x-forwarded-host");
  if (!host) host = header_first(headers, "host");
  if (host && header_text_ok(*host)) {
    const std::string_view h = util::trim(*host);
    // A space or a slash would let the header bring in more than a host and port, and so alter the
    // path of the URL rebuilt from it.
    if (!h.empty() && h.find_first_of(" /") == std::string_view::npos) {
      const auto proto = header_first(headers, "x-forwarded-proto");
      std::string address = (proto && *proto == "http") ? "http://" : "https://";
      address.append(h);
      if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(std::move(address));
    }
  }
  return out;
}

VerifyOutcome twilio_request_verify_with(const std::optional<std::string>& auth_token,
                                         const std::optional<std::string>& public_base, const HeaderList& headers,
                                         std::string_view target, const FormParams& params) {
  if (!auth_token || auth_token->empty()) {
    // Static, so that all requests share one throttle; a fresh object for each request would have
    // no memory of earlier lines and hold nothing back.
    static RefusalLog not_connected;
    not_connected.refused("twilio: cerere primită, dar contul Twilio nu e conectat", carrier_request_source(headers, kWebhookPeer));
    return VerifyRefusal{403, kRefusedNotConnected};
  }
  std::string_view signature;
  // A signature with control or non-ASCII characters stays empty, which skips the candidates and
  // ends in the signature refusal below.
  if (auto s = header_first(headers, "x-twilio-signature"); s && header_text_ok(*s)) signature = *s;
  const std::string_view path = target.empty() ? std::string_view("/") : target;
  if (!signature.empty()) {
    for (auto& base : twilio_verify_candidates(public_base, headers)) {
      std::string url = base;
      url.append(path);
      if (auto signed_url = twilio_signature_signed_url(*auth_token, url, params, signature)) {
        std::string signed_as = std::move(*signed_url);
        // header_text_ok lets no newline into the signature, so the last newline in signed_as is
        // the one that parts the URL from it.
        signed_as += '\n';
        signed_as += signature;
        return VerifiedRequest{std::move(base), std::move(signed_as)};
      }
    }
  }
  static RefusalLog unsigned_requests;
  unsigned_requests.refused(fmt::format("twilio: semnătură invalidă pentru {}", log::outside_text(path)), carrier_request_source(headers, kWebhookPeer));
  return VerifyRefusal{403, kRefusedSignature};
}

CarrierKeys twilio_keys_read(const SecretVault& vault, db::DbLock& db, const Settings& settings) {
  CarrierKeys keys;
  // A failed vault read leaves auth_token unset, and the check then answers as it does for an
  // account that isn't connected.
  if (auto got = secret_get(vault, twilio::kAuthTokenSecret)) keys.auth_token = std::move(got).value();
  keys.public_base = public_base_url_from_settings(db, settings);
  return keys;
}

VerifyOutcome twilio_request_verify(const SecretVault& vault, db::DbLock& db, const Settings& settings,
                                    const HeaderList& headers, std::string_view target, const FormParams& params) {
  const CarrierKeys keys = twilio_keys_read(vault, db, settings);
  return twilio_request_verify_with(keys.auth_token, keys.public_base, headers, target, params);
}

}  // namespace corvane::telephony
