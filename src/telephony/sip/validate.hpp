#pragma once
// Checks a SIP connection before it is saved or tested, and brings its
// configuration into the stored normal form: server without scheme and
// written port, trimmed user and optional texts, bounded expiry, keep-alive
// interval and call count, codecs without repeats.
#include <string_view>

#include "base/result.hpp"
#include "models/enums.hpp"
#include "models/sip/sip_config.hpp"

namespace corvane::sip {

namespace texts {
extern const i18n::Text kValidateName;
extern const i18n::Text kValidateIpTrunk;
extern const i18n::Text kValidateServer;
extern const i18n::Text kValidateUser;
extern const i18n::Text kValidateDidHeader;
extern const i18n::Text kValidateExpiry;
extern const i18n::Text kValidateCodecs;
}  // namespace texts

// The normalised configuration, or the first rule that fails as an
// `invalid_input` (or `coming_soon` for IP trunks) error in the current
// interface language. The label is only checked, never changed.
Result<SipConfig> sip_account_input_validate(SipAccountKind kind, std::string_view label, SipConfig config);

}  // namespace corvane::sip
