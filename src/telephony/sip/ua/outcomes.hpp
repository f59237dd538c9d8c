#pragma once
// What a registration's outcome shows the user: the sentence for a refused
// REGISTER, the sentence for a failure of the SIP stack, and how many other
// devices share the SIP user.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "i18n/phrase.hpp"
#include "i18n/text.hpp"

namespace corvane::sip {

namespace texts {
extern const i18n::Text kRegAuth;
extern const i18n::Text kRegForbidden;
extern const i18n::Text kRegNotFound;
extern const i18n::Text kRegTooBrief;
extern const i18n::Text kRegUnavailable;
extern const i18n::Text kRegUnexpected;
extern const i18n::Text kStackTimeout;
extern const i18n::Text kStackFailed;
}  // namespace texts

// "401 Unauthorized: the username or password wasn't accepted." for the
// status and its status text ("401 Unauthorized"; a leading repetition of
// the code is dropped).
std::string sip_register_failure_text(std::uint16_t status, std::string_view status_text);
i18n::Phrase sip_register_failure_phrase(std::uint16_t status, std::string_view status_text);

// A failure of the SIP stack as the stack words it.
struct SipStackError {
  enum class Kind { resolve, timeout, transport, other } kind = Kind::other;
  std::string text;
};
// "DNS: …" for a name-resolution failure, the no-answer sentence for a text
// holding "timeout" or "timed out", else "Connection to the server failed: …".
std::string sip_error_text(const SipStackError& error);
i18n::Phrase sip_error_phrase(const SipStackError& error);

// Bindings of a 2xx to REGISTER whose host is a name, or an IP address that
// is not one of `own`: the other devices registered on the same user.
std::uint32_t sip_other_devices_count(const std::vector<std::string>& contacts,
                                      const std::vector<boost::asio::ip::address>& own);

}  // namespace corvane::sip
