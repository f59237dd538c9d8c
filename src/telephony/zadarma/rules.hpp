#pragma once
// The small rules the Zadarma commands share: how a login shows it is a
// PBX extension, when a pasted key or secret is a real value, which SIP
// server the Zadarma connection registers with, and their errors. No state,
// no requests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/lock.hpp"
#include "base/result.hpp"
#include "telephony/carrier_answers.hpp"

namespace corvane::zadarma {

// Zadarma's SIP hosts: plain SIP logins, and PBX extensions.
inline constexpr std::string_view kSipHost = "sip.zadarma.com";
inline constexpr std::string_view kPbxHost = "pbx.zadarma.com";

// The extension of a "digits-digits" login (the part after the last
// hyphen); none for any other login.
std::optional<std::string> zadarma_login_extension(std::string_view login);
// The PBX number of an extension login (the part before the last hyphen).
std::optional<std::string> zadarma_login_pbx(std::string_view login);
// At least 10 bytes, no white space anywhere, not the masked form.
bool zadarma_key_given(std::string_view value);

using telephony::SipServer;
// The setting `zadarma.sip_server` (host[:port], taken as stored) when set;
// else the `server` argument, which must be one of the two hosts; else the
// host that fits the login.
Result<SipServer> zadarma_sip_server_choose(db::DbLock& db, std::optional<std::string_view> server,
                                            std::string_view login);

AppError zadarma_password_prompt_error(std::string_view login);
AppError zadarma_login_shape_error(std::string_view login);
AppError zadarma_voicemail_conflict_error();

}  // namespace corvane::zadarma
