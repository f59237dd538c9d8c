#pragma once
// The check every carrier webhook passes before any form field is read: the
// request's Twilio signature over the public URL the carrier called. The
// loopback server never sees that URL, so it is rebuilt: first from the
// public base address, then from the tunnel's forwarding headers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/lock.hpp"
#include "models/settings.hpp"
#include "secrets/vault.hpp"
#include "telephony/signature.hpp"

namespace corvane::telephony {

// Request headers as received (names in any letter case), in order.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kRefusedNotConnected = "Contul Twilio nu este conectat în Corvane.";
inline constexpr std::string_view kRefusedSignature = "Semnătură Twilio invalidă.";

struct VerifyRefusal {
  unsigned status = 403;
  std::string_view body;
};
// A request whose signature checked: the base address it matched, and what
// the carrier signed (the URL as signed, then the signature): one request
// to its signer, whatever the spelling of its body (a field repeated, a
// character moved between a name and the next value).
struct VerifiedRequest {
  std::string base;
  std::string signed_as;
};
// The verified request, or the refusal to answer with (plain text).
using VerifyOutcome = std::variant<VerifiedRequest, VerifyRefusal>;

// The first value of a header (ASCII case-insensitive name), if present.
std::optional<std::string_view> header_first(const HeaderList& headers, std::string_view name);

// The candidate bases in the order they are tried: the public base, then
// the forwarded address (x-forwarded-host, else host; "http" only when
// x-forwarded-proto is exactly "http"), each once.
std::vector<std::string> twilio_verify_candidates(const std::optional<std::string>& public_base,
                                                  const HeaderList& headers);

// The whole check with the token and the public base already read.
VerifyOutcome twilio_request_verify_with(const std::optional<std::string>& auth_token,
                                         const std::optional<std::string>& public_base, const HeaderList& headers,
                                         std::string_view target, const FormParams& params);

// The auth token (from the vault) and the public base address (through the
// settings and database). Blocking.
struct CarrierKeys {
  std::optional<std::string> auth_token;
  std::optional<std::string> public_base;
};
CarrierKeys twilio_keys_read(const SecretVault& vault, db::DbLock& db, const Settings& settings);

// Reads the auth token from the vault and the public base through the
// settings and database, then checks. Blocking. Logs refusals (never the
// token).
VerifyOutcome twilio_request_verify(const SecretVault& vault, db::DbLock& db, const Settings& settings,
                                    const HeaderList& headers, std::string_view target, const FormParams& params);

}  // namespace corvane::telephony
