#pragma once
// G.711 for the RTP media path, by the classic segment arithmetic (no
// tables): mu-law for PCMU, A-law for PCMA. Silence (0) codes to 0xFF in
// mu-law and 0xD5 in A-law.
#include <cstdint>
#include <span>

namespace corvane::sip {

enum class G711Law : std::uint8_t { ulaw, alaw };

std::int16_t alaw_decode(std::uint8_t b);
std::uint8_t alaw_encode(std::int16_t sample);

std::uint8_t g711_encode_sample(std::int16_t sample, G711Law law);
// One sample per byte into `out` (as long as `bytes`).
void g711_decode(std::span<const std::uint8_t> bytes, G711Law law, std::span<std::int16_t> out);
// One byte per sample into `out` (as long as `samples`).
void g711_encode(std::span<const std::int16_t> samples, G711Law law, std::span<std::uint8_t> out);

}  // namespace corvane::sip
