#pragma once
// G.722 wideband codec: the predictor update (block 4 of ITU-T G.722, the
// same for the lower and the higher sub-band), in the standard's 16-bit
// saturating arithmetic. The encoder and decoder keep one state per band.
#include <array>
#include <cstdint>

namespace corvane::telephony::sip {

struct G722Band {
  std::int16_t s = 0;   // signal estimate
  std::int16_t sp = 0;  // pole section of the estimate
  std::int16_t sz = 0;  // zero section of the estimate
  std::int16_t r1 = 0, r2 = 0;          // reconstructed signal, last two samples
  std::int16_t p0 = 0, p1 = 0, p2 = 0;  // partial reconstructed signal, newest first
  std::int16_t a1 = 0, a2 = 0;          // pole coefficients
  std::array<std::int16_t, 6> d{};      // quantised difference D1…D6, newest first
  std::array<std::int16_t, 6> b{};      // zero coefficients B1…B6
};

// Updates the band's predictor with the quantised difference `d` of the
// current sample and returns the new signal estimate S.
std::int16_t g722_block4(G722Band& band, std::int16_t d);

}  // namespace corvane::telephony::sip
