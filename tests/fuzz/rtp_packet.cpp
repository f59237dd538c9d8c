// The RTP header checks and the RFC 4733 keypad event reader. A packet
// that passes is written again as this side sends it, and must read back
// the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "telephony/sip/rtp.hpp"

using namespace corvane::sip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto packet = rtp_parse(std::span(data, size));
  if (!packet) return 0;
  RtpDigitState state;
  if (rtp_event_digit(state, *packet) && rtp_event_digit(state, *packet)) {
    std::fprintf(stderr, "a repeat of one keypad event gave its digit twice\n");
    std::abort();
  }
  auto again = rtp_packet_build(packet->payload_type, packet->marker, packet->seq, packet->timestamp, packet->ssrc,
                                packet->payload);
  auto back = rtp_parse(again);
  if (!back || back->payload_type != packet->payload_type || back->marker != packet->marker ||
      back->seq != packet->seq || back->timestamp != packet->timestamp || back->ssrc != packet->ssrc ||
      !std::equal(back->payload.begin(), back->payload.end(), packet->payload.begin(), packet->payload.end())) {
    std::fprintf(stderr, "a packet we wrote did not read back the same\n");
    std::abort();
  }
  return 0;
}
