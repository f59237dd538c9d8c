#include "telephony/sip/provision/password.hpp"

#include "util/ids.hpp"

namespace corvane::sip {

std::string sip_password_generate() {
  std::string out;
  out.reserve(32);
  // Two UUIDs' bytes (version and variant bits included), each taken modulo
  // the alphabet's size.
  while (out.size() < 24) {
    for (std::uint8_t b : ids_detail::uuid_v4_bytes()) out += kSipPasswordAlphabet[b % kSipPasswordAlphabet.size()];
  }
  out.resize(21);
  out += kSipPasswordTail;
  return out;
}

}  // namespace corvane::sip
