#include "telephony/sip/g722.hpp"

#include <algorithm>

// Arithmetic: the predictor works on the standard's saturating 16-bit words;
// the filters and the quantisers on 32-bit integers with arithmetic shifts.

namespace corvane::sip {
namespace {

// Saturation to a 16-bit word, as the standard's basic operators do it.
std::int16_t sat(std::int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return std::int16_t(v);
}
std::int32_t clamp32(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The standard's tables for 64 kbit/s.
constexpr std::array<std::int32_t, 12> kQmf = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};
constexpr std::array<std::int32_t, 31> kQ6 = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,  422,
                                              473,  530,  587,  650,  714,  786,  858,  940,  1023, 1121, 1219,
                                              1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0};
constexpr std::array<std::uint8_t, 31> kIln = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                                               18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};
constexpr std::array<std::uint8_t, 31> kIlp = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                                               46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
constexpr std::array<std::int32_t, 64> kQm6 = {
    -136,  -136,  -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280, -11192, -10232,
    -9360, -8576, -7856, -7192, -6576,  -6000,  -5456,  -4944,  -4464,  -4008,  -3576,  -3168,  -2776,
    -2400, -2032, -1688, -1360, -1040,  -728,   24808,  21904,  19008,  16704,  14984,  13512,  12280,
    11192, 10232, 9360,  8576,  7856,   7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,
    3168,  2776,  2400,  2032,  1688,   1360,   1040,   728,    432,    136,    -432,   -136};
constexpr std::array<std::int32_t, 16> kQm4 = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                                               20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr std::array<std::uint8_t, 16> kRl42 = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr std::array<std::int32_t, 8> kWl = {-60, -30, 58, 172, 334, 538, 1198, 3042};
constexpr std::array<std::int32_t, 32> kIlb = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                                               2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                                               3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
constexpr std::array<std::uint8_t, 3> kIhn = {0, 1, 0};
constexpr std::array<std::uint8_t, 3> kIhp = {0, 3, 2};
constexpr std::array<std::int32_t, 4> kQm2 = {-7408, -1616, 7408, 1616};
constexpr std::array<std::uint8_t, 4> kRh2 = {2, 1, 2, 1};
constexpr std::array<std::int32_t, 3> kWh = {0, -214, 798};

// The quantiser scale from the logarithmic factor; `k` is 8 for the lower
// band and 10 for the higher.
std::int32_t scale_from_nb(std::int32_t nb, int k) {
  const std::int32_t w = kIlb[std::size_t((nb >> 6) & 31)];
  const int n = k - (nb >> 11);
  return (n >= 0 ? w >> n : w << -n) << 2;
}

// The standard's operators on 16-bit words (add, sub, mult, shl) widened to
// 32 bits: a saturation is kept only where a sum can leave the 16-bit range
// before a limit that is applied anyway would bring it back.
inline std::int16_t predictor_update(G722Band& st, std::int16_t d) {
  // RECONS and PARREC.
  const std::int16_t r0 = sat(std::int32_t(st.s) + d);
  const std::int16_t p0 = sat(std::int32_t(st.sz) + d);
  const bool sg0 = p0 < 0, sg1 = st.p1 < 0, sg2 = st.p2 < 0;

  // UPPOL2: the second pole coefficient, from the partial signals before
  // the shift. A1 × 4 saturates, and so does its negation (-(-32768)).
  const std::int32_t wd1 = sat(std::int32_t(st.a1) * 4);
  const std::int32_t wd2 = (sg0 == sg1 ? std::min(-wd1, 32767) : wd1) >> 7;
  const std::int32_t apr2 =
      clamp32(wd2 + (sg0 == sg2 ? 128 : -128) + ((std::int32_t(st.a2) * 32512) >> 15), -12288, 12288);

  // UPPOL1: the first pole coefficient, limited by the new second one.
  const std::int32_t limit = 15360 - apr2;
  const std::int32_t apr1 = clamp32((sg0 == sg1 ? 192 : -192) + ((std::int32_t(st.a1) * 32640) >> 15), -limit, limit);

  // UPZERO: each zero coefficient leaks and steps toward the sign agreement
  // of the current and the stored differences (no step when D is 0); the
  // sum stays inside 16 bits.
  const std::int32_t step = d == 0 ? 0 : 128;
  const bool dneg = d < 0;
  std::array<std::int16_t, 6> bpr;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::int32_t leak = (std::int32_t(st.b[i]) * 32640) >> 15;
    bpr[i] = std::int16_t(leak + (dneg == (st.d[i] < 0) ? step : -step));
  }

  // DELAYA.
  for (std::size_t i = 5; i > 0; --i) st.d[i] = st.d[i - 1];
  st.d[0] = d;
  st.b = bpr;
  st.r2 = st.r1;
  st.r1 = r0;
  st.p2 = st.p1;
  st.p1 = p0;
  st.p0 = p0;
  st.a1 = std::int16_t(apr1);
  st.a2 = std::int16_t(apr2);

  // FILTEP.
  const std::int32_t pole1 = (std::int32_t(st.a1) * sat(2 * std::int32_t(st.r1))) >> 15;
  const std::int32_t pole2 = (std::int32_t(st.a2) * sat(2 * std::int32_t(st.r2))) >> 15;
  st.sp = sat(pole1 + pole2);

  // FILTEZ: each term shifted on its own, the sum saturated once.
  std::int32_t sz = 0;
  for (std::size_t i = 0; i < 6; ++i) sz += (std::int32_t(st.b[i]) * sat(2 * std::int32_t(st.d[i]))) >> 15;
  st.sz = sat(sz);

  // PREDIC.
  st.s = sat(std::int32_t(st.sp) + st.sz);
  return st.s;
}

// Scale adaptation and predictor update of the lower band for code `ilow`;
// `det` is still the one the code was made with.
void low_adapt(G722Band& band, std::uint32_t ilow) {
  const std::int32_t dlow = (band.det * kQm4[ilow >> 2]) >> 15;
  band.nb = clamp32(((band.nb * 127) >> 7) + kWl[kRl42[ilow >> 2]], 0, 18432);
  band.det = scale_from_nb(band.nb, 8);
  predictor_update(band, std::int16_t(dlow));
}

void high_adapt(G722Band& band, std::uint32_t ihigh, std::int32_t dhigh) {
  band.nb = clamp32(((band.nb * 127) >> 7) + kWh[kRh2[ihigh]], 0, 22528);
  band.det = scale_from_nb(band.nb, 10);
  predictor_update(band, std::int16_t(dhigh));
}

}  // namespace

std::int16_t g722_block4(G722Band& st, std::int16_t d) { return predictor_update(st, d); }

G722Encoder g722_encoder_new() { return G722Encoder{}; }
G722Decoder g722_decoder_new() { return G722Decoder{}; }

std::uint8_t g722_encode_pair(G722Encoder& enc, std::int16_t x0, std::int16_t x1) {
  // Transmit QMF: two new samples in, one lower- and one higher-band sample out.
  auto& x = enc.qmf;
  for (std::size_t i = 0; i < 22; ++i) x[i] = x[i + 2];
  x[22] = x0;
  x[23] = x1;
  std::int32_t sumodd = 0, sumeven = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    sumodd += x[2 * i] * kQmf[i];
    sumeven += x[2 * i + 1] * kQmf[11 - i];
  }
  const std::int32_t xlow = (sumeven + sumodd) >> 14;
  const std::int32_t xhigh = (sumeven - sumodd) >> 14;

  // Lower band: 6-bit quantiser.
  G722Band& lo = enc.low;
  const std::int32_t el = sat(xlow - lo.s);
  std::int32_t m = el >= 0 ? el : -(el + 1);
  // The level index: the smallest i of 1 to 29 with m below its decision
  // level (q6[i] × det) >> 12, else 30. The levels rise with i, so i is one
  // more than the number of levels at or below m; a level is at or below m
  // exactly when q6[i] × det < (m + 1) << 12. Counted so, the 29 products
  // do not wait for m and the count has no branches (a search's dependent
  // steps made up most of the coder's time).
  const std::int32_t bound = (m + 1) << 12;
  std::size_t below = 0;
  for (std::size_t k = 1; k < 30; ++k) below += kQ6[k] * lo.det < bound ? 1 : 0;
  const std::size_t i = 1 + below;
  const std::uint32_t ilow = el < 0 ? kIln[i] : kIlp[i];
  low_adapt(lo, ilow);

  // Higher band: 2-bit quantiser.
  G722Band& hi = enc.high;
  const std::int32_t eh = sat(xhigh - hi.s);
  m = eh >= 0 ? eh : -(eh + 1);
  const std::size_t mih = m >= (564 * hi.det) >> 12 ? 2 : 1;
  const std::uint32_t ihigh = eh < 0 ? kIhn[mih] : kIhp[mih];
  const std::int32_t dhigh = (hi.det * kQm2[ihigh]) >> 15;
  high_adapt(hi, ihigh, dhigh);

  return std::uint8_t(ilow | (ihigh << 6));
}

std::size_t g722_encode(G722Encoder& enc, std::span<const std::int16_t> samples, std::span<std::uint8_t> out) {
  std::size_t n = 0, i = 0;
  if (enc.pending && !samples.empty()) {
    out[n++] = g722_encode_pair(enc, enc.pending_sample, samples[0]);
    enc.pending = false;
    i = 1;
  }
  for (; i + 1 < samples.size(); i += 2) out[n++] = g722_encode_pair(enc, samples[i], samples[i + 1]);
  if (i < samples.size()) {
    enc.pending = true;
    enc.pending_sample = samples[i];
  }
  return n;
}

std::vector<std::uint8_t> g722_encode(G722Encoder& enc, std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> out((samples.size() + (enc.pending ? 1 : 0)) / 2);
  out.resize(g722_encode(enc, samples, out));
  return out;
}

void g722_decode(G722Decoder& dec, std::span<const std::uint8_t> bytes, std::span<std::int16_t> out) {
  std::size_t n = 0;
  for (std::uint8_t code : bytes) {
    const std::uint32_t ilow = code & 0x3F;
    const std::uint32_t ihigh = code >> 6;

    G722Band& lo = dec.low;
    const std::int32_t rlow = clamp32(lo.s + ((lo.det * kQm6[ilow]) >> 15), -16384, 16383);
    low_adapt(lo, ilow);

    G722Band& hi = dec.high;
    const std::int32_t dhigh = (hi.det * kQm2[ihigh]) >> 15;
    const std::int32_t rhigh = clamp32(hi.s + dhigh, -16384, 16383);
    high_adapt(hi, ihigh, dhigh);

    // Receive QMF: the two band samples back into two 16 kHz samples.
    auto& x = dec.qmf;
    for (std::size_t i = 0; i < 22; ++i) x[i] = x[i + 2];
    x[22] = rlow + rhigh;
    x[23] = rlow - rhigh;
    std::int32_t xout1 = 0, xout2 = 0;
    for (std::size_t i = 0; i < 12; ++i) {
      xout2 += x[2 * i] * kQmf[i];
      xout1 += x[2 * i + 1] * kQmf[11 - i];
    }
    out[n++] = sat(xout1 >> 11);
    out[n++] = sat(xout2 >> 11);
  }
}

std::vector<std::int16_t> g722_decode(G722Decoder& dec, std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> out(bytes.size() * 2);
  g722_decode(dec, bytes, out);
  return out;
}

}  // namespace corvane::sip
