#pragma once
// G.722 wideband codec at 64 kbit/s (mode 1: 6 bits for the lower sub-band,
// 2 for the higher), in the standard's integer arithmetic. Every pair of
// 16 kHz samples becomes one code byte (bits 0-5 the lower-band code, bits
// 6-7 the higher-band code) and every byte two samples, so a 20 ms frame of
// 320 samples makes 160 bytes.
//
// One encoder or decoder belongs to one direction of one call: the state
// carries over from one block to the next and is never shared.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::sip {

// The adaptive predictor and quantiser scale of one sub-band.
struct G722Band {
  std::int16_t s = 0;   // signal estimate
  std::int16_t sp = 0;  // pole section of the estimate
  std::int16_t sz = 0;  // zero section of the estimate
  std::int16_t r1 = 0, r2 = 0;          // reconstructed signal, last two samples
  std::int16_t p0 = 0, p1 = 0, p2 = 0;  // partial reconstructed signal, newest first
  std::int16_t a1 = 0, a2 = 0;          // pole coefficients
  std::array<std::int16_t, 6> d{};      // quantised difference D1…D6, newest first
  std::array<std::int16_t, 6> b{};      // zero coefficients B1…B6
  std::int32_t nb = 0;                  // logarithmic scale factor
  std::int32_t det = 32;                // quantiser scale (32 lower band, 8 higher)
};

// The predictor update (block 4 of the standard, the same for both bands)
// with the quantised difference `d` of the current sample; returns the new
// signal estimate S.
std::int16_t g722_block4(G722Band& band, std::int16_t d);

struct G722Encoder {
  bool pending = false;            // an odd last sample waits for its pair
  std::int16_t pending_sample = 0;
  std::array<std::int32_t, 24> qmf{};  // transmit QMF history, oldest first
  G722Band low;
  G722Band high{.det = 8};
};

struct G722Decoder {
  std::array<std::int32_t, 24> qmf{};  // receive QMF history, oldest first
  G722Band low;
  G722Band high{.det = 8};
};

G722Encoder g722_encoder_new();
G722Decoder g722_decoder_new();

// One code byte for two samples, the first in time first.
std::uint8_t g722_encode_pair(G722Encoder& enc, std::int16_t x0, std::int16_t x1);

// Codes a block of 16 kHz samples of any length. A pending sample pairs with
// the first new one; an odd last sample becomes the pending one (an empty
// block keeps it pending). Writes one byte per pair into `out`, which must
// hold (pending + samples) / 2 bytes, and returns how many it wrote.
std::size_t g722_encode(G722Encoder& enc, std::span<const std::int16_t> samples, std::span<std::uint8_t> out);
std::vector<std::uint8_t> g722_encode(G722Encoder& enc, std::span<const std::int16_t> samples);

// Two samples per code byte, in time order, into `out` (2 × bytes long).
void g722_decode(G722Decoder& dec, std::span<const std::uint8_t> bytes, std::span<std::int16_t> out);
std::vector<std::int16_t> g722_decode(G722Decoder& dec, std::span<const std::uint8_t> bytes);

}  // namespace corvane::sip
