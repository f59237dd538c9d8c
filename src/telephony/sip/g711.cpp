/*
 * Converts 16-bit samples to and from one-byte G.711 codes. A-law is computed here and mu-law
 * comes from the audio helpers; the block functions choose the law once, outside the loop, and
 * keep no state between blocks.
 */
#include "telephony/sip/g711.hpp"

#include "audio/convert.hpp"

namespace corvane::sip {

// 0xD5 becomes 0x80, segment 0, and decodes to 8, the middle of its step.
std::int16_t alaw_decode(std::uint8_t b) {
  const int a = b ^ 0x55;  // the even bits travel inverted
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  t = segment == 0 ? t + 8 : (t + 264) << (segment - 1);
  return std::int16_t((b & 0x80) ? t : -t);
}

std::uint8_t alaw_encode(std::int16_t sample) {
  const bool negative = sample < 0;
  // Subtracting one maps -32768 to 32767, so the magnitude always fits 15 bits.
  const int m = negative ? -int(sample) - 1 : sample;
  int code;
  if (m <= 255) {
    code = m >> 4;
  } else {
    int segment = 0;  // bit positions of m above bit 7
    for (int v = m >> 8; v != 0; v >>= 1) ++segment;
    // For 1000 the segment is 2 and the low bits are 15, giving 0x2F and then 0xFA, which decodes
    // to 1008.
    code = (segment << 4) | (((m >> 3) >> segment) & 0x0F);
  }
  return std::uint8_t(code ^ (negative ? 0x55 : 0xD5));
}

std::uint8_t g711_encode_sample(std::int16_t sample, G711Law law) {
  return law == G711Law::ulaw ? engine::audio::mulaw_encode(sample) : alaw_encode(sample);
}

void g711_decode(std::span<const std::uint8_t> bytes, G711Law law, std::span<std::int16_t> out) {
  if (law == G711Law::ulaw) {
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = engine::audio::mulaw_decode(bytes[i]);
  } else {
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = alaw_decode(bytes[i]);
  }
}

void g711_encode(std::span<const std::int16_t> samples, G711Law law, std::span<std::uint8_t> out) {
  if (law == G711Law::ulaw) {
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = engine::audio::mulaw_encode(samples[i]);
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = alaw_encode(samples[i]);
  }
}

}  // namespace corvane::sip
