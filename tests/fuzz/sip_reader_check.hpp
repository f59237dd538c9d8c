#pragma once
// What every SIP message read must survive: written back it reads again
// (compact names grow to their long form, so with room for that), and its
// URIs, tags and digest challenges read without fault. Shared by the
// mutation test and the fuzz target; header-only, so the mutation test can
// build from the stack's sources alone.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "telephony/sip/stack/digest.hpp"
#include "telephony/sip/stack/message.hpp"
#include "telephony/sip/stack/uri.hpp"

namespace corvane::sip::stack::check {

inline void sip_message_exercise(const SipMessage& m) {
  std::string again = sip_serialize(m);
  SipLimits roomy;
  roomy.message *= 2;
  roomy.headers *= 2;
  roomy.line *= 2;
  auto back = sip_parse_datagram(again, roomy);
  if (!std::holds_alternative<SipMessage>(back)) {
    std::fprintf(stderr, "a message we wrote did not read back:\n%s\n", again.c_str());
    std::abort();
  }
  (void)sip_uri_parse(m.uri);
  for (const auto& h : m.headers) {
    (void)sip_uri_parse(sip_name_addr_uri(h.value));
    (void)sip_header_param(h.value, "tag");
    (void)digest_challenge_parse(h.value);
  }
}

// The same bytes through a stream framer in pieces whose sizes `piece`
// gives (called once per piece, 1 or more), every message exercised.
template <class PieceSize>
void sip_stream_exercise(std::string_view input, PieceSize piece) {
  SipStreamFramer framer;
  std::size_t at = 0;
  for (int guard = 0; guard < 64; ++guard) {
    if (at < input.size()) {
      std::size_t n = piece();
      framer.feed(input.substr(at, n));
      at += n;
    }
    auto item = framer.next();
    if (std::holds_alternative<SipStreamFramer::NeedMore>(item) && at >= input.size()) break;
    if (std::holds_alternative<SipParseError>(item)) break;
    if (auto* m = std::get_if<SipMessage>(&item)) sip_message_exercise(*m);
  }
}

}  // namespace corvane::sip::stack::check
