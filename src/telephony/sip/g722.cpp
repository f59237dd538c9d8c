#include "telephony/sip/g722.hpp"

namespace corvane::telephony::sip {
namespace {

// The standard's basic operators on 16-bit words.
std::int16_t sat(std::int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return std::int16_t(v);
}
std::int16_t add(std::int16_t a, std::int16_t b) { return sat(std::int32_t(a) + b); }
std::int16_t sub(std::int16_t a, std::int16_t b) { return sat(std::int32_t(a) - b); }
std::int16_t negate(std::int16_t a) { return sat(-std::int32_t(a)); }
// (a × b) >> 15, the one overflowing product (-32768 × -32768) saturated.
std::int16_t mult(std::int16_t a, std::int16_t b) { return sat((std::int32_t(a) * b) >> 15); }
// Left shift with saturation.
std::int16_t shl(std::int16_t a, int n) { return sat(std::int32_t(a) * (1 << n)); }
// Sign word: 0 for non-negative, -1 for negative.
std::int16_t sign(std::int16_t a) { return a < 0 ? -1 : 0; }

// UPPOL2: the second pole coefficient.
std::int16_t uppol2(std::int16_t a1, std::int16_t a2, std::int16_t p0, std::int16_t p1, std::int16_t p2) {
  std::int16_t wd1 = shl(a1, 2);
  std::int16_t wd2 = sign(p0) == sign(p1) ? negate(wd1) : wd1;
  wd2 = std::int16_t(wd2 >> 7);
  std::int16_t wd3 = sign(p0) == sign(p2) ? 128 : -128;
  std::int16_t wd4 = add(wd2, wd3);
  std::int16_t wd5 = mult(a2, 32512);
  std::int16_t apr2 = add(wd4, wd5);
  if (apr2 > 12288) apr2 = 12288;
  if (apr2 < -12288) apr2 = -12288;
  return apr2;
}

// UPPOL1: the first pole coefficient, limited by the new second one.
std::int16_t uppol1(std::int16_t a1, std::int16_t apr2, std::int16_t p0, std::int16_t p1) {
  std::int16_t wd1 = sign(p0) == sign(p1) ? 192 : -192;
  std::int16_t wd2 = mult(a1, 32640);
  std::int16_t apr1 = add(wd1, wd2);
  std::int16_t wd3 = sub(15360, apr2);
  if (apr1 > wd3) apr1 = wd3;
  if (apr1 < negate(wd3)) apr1 = negate(wd3);
  return apr1;
}

}  // namespace

std::int16_t g722_block4(G722Band& st, std::int16_t d) {
  // RECONS and PARREC.
  const std::int16_t r0 = add(st.s, d);
  const std::int16_t p0 = add(st.sz, d);

  // UPPOL2 and UPPOL1, from the partial signals before the shift.
  const std::int16_t apr2 = uppol2(st.a1, st.a2, p0, st.p1, st.p2);
  const std::int16_t apr1 = uppol1(st.a1, apr2, p0, st.p1);

  // UPZERO: each zero coefficient leaks and steps toward the sign agreement
  // of the current and the stored differences (no step when D is 0).
  std::array<std::int16_t, 6> bpr{};
  const std::int16_t step = d == 0 ? 0 : 128;
  for (std::size_t i = 0; i < 6; ++i) {
    std::int16_t wd2 = sign(d) == sign(st.d[i]) ? step : negate(step);
    bpr[i] = add(wd2, mult(st.b[i], 32640));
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
  st.a1 = apr1;
  st.a2 = apr2;

  // FILTEP.
  std::int16_t wd1 = mult(st.a1, add(st.r1, st.r1));
  std::int16_t wd2 = mult(st.a2, add(st.r2, st.r2));
  st.sp = add(wd1, wd2);

  // FILTEZ.
  std::int16_t sz = 0;
  for (std::size_t i = 6; i > 0; --i) sz = add(sz, mult(st.b[i - 1], add(st.d[i - 1], st.d[i - 1])));
  st.sz = sz;

  // PREDIC.
  st.s = add(st.sp, st.sz);
  return st.s;
}

}  // namespace corvane::telephony::sip
