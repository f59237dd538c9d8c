// corvane-dev sip-parse < FILE: reads FILE as one SIP datagram and prints
//   request METHOD URI | response CODE REASON
//   Name: value          (one line per header; compact names long, folds joined)
//   body N
// or "error: …" with exit status 1 when the message is refused.
#include <cstdio>

#include "dev_verbs.hpp"
#include "telephony/sip/stack/message.hpp"

namespace corvane::dev {
namespace {

int sip_parse_verb(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: corvane-dev sip-parse < message\n");
    return 2;
  }
  auto parsed = sip::stack::sip_parse_datagram(read_stdin());
  if (auto* err = std::get_if<sip::stack::SipParseError>(&parsed)) {
    std::printf("error: %s", err->text.c_str());
    if (err->reply) std::printf(" (answered %d)", err->reply);
    std::printf("\n");
    return 1;
  }
  const auto& m = std::get<sip::stack::SipMessage>(parsed);
  if (m.request) {
    std::printf("request %s %s\n", m.method.c_str(), m.uri.c_str());
  } else {
    std::printf("response %d %s\n", m.status, m.reason.c_str());
  }
  for (const auto& h : m.headers) std::printf("%s: %s\n", h.name.c_str(), h.value.c_str());
  std::printf("body %zu\n", m.body.size());
  return 0;
}

const DevVerb reg{"sip-parse", "sip-parse < FILE: one SIP datagram as the stack reads it", sip_parse_verb};

}  // namespace
}  // namespace corvane::dev
