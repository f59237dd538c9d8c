#pragma once
// Who called which number: the facts of an INVITE that tie it to one of the
// connection's numbers and fill the call record, read from the headers each
// kind of connection carries them in (the routing function's X-Corvane-*
// headers on a Twilio connection; To, P-Called-Party-ID and the Request-URI
// on Telnyx; the configured source on the others), and the two small
// helpers of the call task about numbers and refusals.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/enums.hpp"
#include "models/sip/sip_config.hpp"
#include "telephony/sip/stack/message.hpp"

namespace corvane::sip {

struct SipCallParties {
  std::optional<std::string> dialled;
  std::optional<std::string> caller;          // absent when withheld
  std::optional<std::string> parent_sid;      // Twilio's call SID of the carrier leg
  std::optional<std::string> forwarded_from;
  friend bool operator==(const SipCallParties&, const SipCallParties&) = default;
};

// Never fails: a fact that cannot be found is absent.
SipCallParties sip_call_parties_read(SipAccountKind kind, const SipConfig& config, const stack::SipMessage& invite);

// The number a call was forwarded from, by Diversion (the first entry that
// is not the dialled number), else History-Info (walking back from the
// entry before the last).
std::optional<std::string> sip_forwarded_from(const std::vector<stack::SipHeader>& headers,
                                              const std::optional<std::string>& dialled);

// "unknown", "restricted" and "anonymous" (any case) become absent.
std::optional<std::string> sip_caller_filter_hidden(std::optional<std::string> caller);

// "?" for none or blank; digits (after leading '+') masked; other text as is.
std::string sip_number_log_text(const std::optional<std::string>& number);

}  // namespace corvane::sip
