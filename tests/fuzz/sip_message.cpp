// The SIP reader: the input as one datagram, then as a stream cut in pieces
// whose sizes come from the input's own first bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/sip_reader_check.hpp"

using namespace corvane::sip::stack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = sip_parse_datagram(input);
  if (auto* m = std::get_if<SipMessage>(&parsed)) check::sip_message_exercise(*m);
  std::size_t k = 0;
  check::sip_stream_exercise(input, [&] { return 1 + std::size_t(k < size ? data[k++] : 255) * 2; });
  return 0;
}
