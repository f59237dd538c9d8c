/*
 * Supplies two steps for the encoder's graph, each working in place on a matrix product: bias with
 * GELU, and bias with residual and layer norm. The builders at the end check the tensors while the
 * graph is made and attach a node callback. At compute time each worker takes its own block of
 * rows, so no two write the same row, and passes them one at a time to the row functions. Those
 * choose between AVX2 and scalar code by a processor check made once.
 */
#include "local_models/bert_ops.hpp"

#include <ggml.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::local_models {

namespace {

constexpr float kSqrtHalf = 0.70710678118654752440f;

// erf on [k/2, (k+1)/2] for k = 0..7 as c0 + t (c1 + c2 t + ... + c7 t^6)
// with t = |x| - k/2; on the first interval c0 is t itself (erf(t) = t +
// t (0.128... + ...)), so small arguments keep their precision. Weighted
// least-squares fits to the double erf on 800 Chebyshev nodes of each
// interval, each coefficient rounded to a float in turn from c0 up and the
// higher ones fitted again: within 0.98 units in the last place of erf for
// every float (a C library's erff: 0.97). Past 4, erf is 1 in a float.
// kErfCoef[j][k] is c_j of interval k, so one permute picks each lane's.
alignas(32) constexpr float kErfCoef[8][8] = {
    {0.0f, 0.520499885f, 0.842700779f, 0.966105163f, 0.995322287f, 0.999593019f, 0.999977887f, 0.999999285f},
    {0.128379181f, 0.878782034f, 0.415108413f, 0.118929051f, 0.0206653606f, 0.00218041032f, 0.000140955264f, 3.32057311e-06f},
    {-1.8889865e-06f, -0.439380556f, -0.415124148f, -0.178368837f, -0.041299548f, -0.00549159106f, -0.000454465975f, 2.60061588e-05f},
    {-0.376072466f, -0.146542951f, 0.138483062f, 0.138500586f, 0.0479043834f, 0.00878657307f, 0.00113787875f, -0.000385408988f},
    {-0.0005987474f, 0.183243275f, 0.0689692944f, -0.0433775261f, -0.0329580009f, -0.0107538002f, -0.00274353055f, 0.0020238501f},
    {0.115992092f, 0.00811122637f, -0.0701462701f, -0.0180800967f, 0.00951907877f, 0.0116930865f, 0.00543826213f, -0.00539746275f},
    {-0.00818966888f, -0.0551215596f, 0.0099870339f, 0.0238876455f, 0.00430059293f, -0.0102467388f, -0.00655810442f, 0.00724055665f},
    {-0.0178628564f, 0.0163829345f, 0.00592120225f, -0.00831166655f, -0.00382397673f, 0.00461717974f, 0.00336270034f, -0.00387088675f},
};

// Both features are asked for because the functions below are compiled for both; running them on a
// processor without either would stop on an illegal instruction. The static is set once, even when
// several workers arrive together.
bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return yes;
}

__attribute__((target("avx2,fma"))) inline __m256 erf8(__m256 x) {
  const __m256 sign_bit = _mm256_set1_ps(-0.0f);
  const __m256 sign = _mm256_and_ps(x, sign_bit);
  // A NaN becomes 4 here; the caller's product with x gives the NaN back.
  const __m256 a = _mm256_min_ps(_mm256_andnot_ps(sign_bit, x), _mm256_set1_ps(4.0f));
  // Twice the magnitude, cut to an integer, is the interval: 1.3 gives 2.6, so k = 2 and t = 1.3 -
  // 1.0 = 0.3. The cap matters at 4, which would give 8; the permute reads only the low three bits
  // and would wrap to interval 0. Capped, it is k = 7 with t = 0.5.
  const __m256i k =
      _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(a, _mm256_set1_ps(2.0f))), _mm256_set1_epi32(7));
  const __m256 t = _mm256_fnmadd_ps(_mm256_cvtepi32_ps(k), _mm256_set1_ps(0.5f), a);  // exact
  __m256 p = _mm256_permutevar8x32_ps(_mm256_load_ps(kErfCoef[7]), k);
  // Horner's scheme from c7 down to c1, each lane with its own interval's coefficients; the last
  // multiplication by t comes with c0 below.
  for (int j = 6; j >= 1; --j) p = _mm256_fmadd_ps(p, t, _mm256_permutevar8x32_ps(_mm256_load_ps(kErfCoef[j]), k));
  const __m256 first = _mm256_castsi256_ps(_mm256_cmpeq_epi32(k, _mm256_setzero_si256()));
  const __m256 c0 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_load_ps(kErfCoef[0]), k), t, first);
  // Rounding near the top could pass 1, so the result is capped there. It was worked out for |x|
  // and has a clear sign bit, so OR-ing in the saved sign is enough, erf being odd.
  p = _mm256_min_ps(_mm256_fmadd_ps(p, t, c0), _mm256_set1_ps(1.0f));
  return _mm256_or_ps(p, sign);
}

__attribute__((target("avx2,fma"))) inline __m256 gelu8(__m256 x) {
  // x/2 (1 + erf(x / sqrt 2)) as one fused step, half * erf + half. For x = 1: half is 0.5,
  // erf(0.7071) is about 0.6827, and the result is about 0.8413.
  const __m256 half = _mm256_mul_ps(x, _mm256_set1_ps(0.5f));
  return _mm256_fmadd_ps(half, erf8(_mm256_mul_ps(x, _mm256_set1_ps(kSqrtHalf))), half);
}

// y may be x itself, as it is in the graph: each group of eight is loaded before its place is
// written.
__attribute__((target("avx2,fma"))) void bias_gelu_avx2(const float* x, const float* bias, float* y, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(y + i, gelu8(_mm256_add_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(bias + i))));
  }
  if (i == n) return;
  // The last few through the same lanes, so no element depends on where it sits.
  alignas(32) float tail[8] = {};
  // Between 1 and 7 elements are left here; n = 20 leaves 4. The unused lanes stay zero going in,
  // and only `rest` floats are copied out, so nothing past y + n is written.
  const std::int64_t rest = n - i;
  for (std::int64_t j = 0; j < rest; ++j) tail[j] = x[i + j] + bias[i + j];
  _mm256_store_ps(tail, gelu8(_mm256_load_ps(tail)));
  std::memcpy(y + i, tail, std::size_t(rest) * sizeof(float));
}

// Folds eight lanes to four, then two, then one. The order of these additions decides the last
// bits of the sum.
__attribute__((target("avx2,fma"))) float sum8(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

__attribute__((target("avx2,fma"))) void bias_residual_norm_avx2(const float* x, const float* bias,
                                                                 const float* residual, const float* gain,
                                                                 const float* shift, float eps, float* y,
                                                                 std::int64_t n) {
  // n rounded down to a multiple of 8 (20 gives 16); each pass below does the remaining elements
  // one by one.
  const std::int64_t body = n & ~std::int64_t(7);
  __m256 acc = _mm256_setzero_ps();
  for (std::int64_t i = 0; i < body; i += 8) {
    const __m256 t =
        _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(bias + i)), _mm256_loadu_ps(residual + i));
    // The biased residual sum is parked in y, and the later passes read only y. That is why y may
    // share x's memory.
    _mm256_storeu_ps(y + i, t);
    acc = _mm256_add_ps(acc, t);
  }
  float sum = sum8(acc);
  for (std::int64_t i = body; i < n; ++i) {
    y[i] = x[i] + bias[i] + residual[i];
    sum += y[i];
  }
  const float mean = sum / float(n);
  const __m256 m = _mm256_set1_ps(mean);
  acc = _mm256_setzero_ps();
  for (std::int64_t i = 0; i < body; i += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(y + i), m);
    acc = _mm256_fmadd_ps(d, d, acc);
  }
  float var = sum8(acc);
  for (std::int64_t i = body; i < n; ++i) var += (y[i] - mean) * (y[i] - mean);
  // The variance divides by n, not n - 1: the row {1, 3} has mean 2 and variance 1, and becomes
  // about {-1, 1} before gain and shift. A positive eps keeps a constant row from dividing by
  // zero; its elements all come out as their shift.
  const float scale = 1.0f / std::sqrt(var / float(n) + eps);
  const __m256 s = _mm256_set1_ps(scale);
  for (std::int64_t i = 0; i < body; i += 8) {
    const __m256 d = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(y + i), m), s);
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(d, _mm256_loadu_ps(gain + i), _mm256_loadu_ps(shift + i)));
  }
  for (std::int64_t i = body; i < n; ++i) y[i] = (y[i] - mean) * scale * gain[i] + shift[i];
}

// Row r of a tensor whose rows are contiguous.
float* row(const ggml_tensor* t, std::int64_t r) {
  // Splits a flat row number into the three outer indices. With 16 rows in dimension 1 and 2 in
  // dimension 2, row 21 is i1 = 5, i2 = 1, i3 = 0. The strides are in bytes, hence the char
  // pointer.
  const std::int64_t i1 = r % t->ne[1], i2 = (r / t->ne[1]) % t->ne[2], i3 = r / (t->ne[1] * t->ne[2]);
  return reinterpret_cast<float*>(static_cast<char*>(t->data) + i1 * t->nb[1] + i2 * t->nb[2] + i3 * t->nb[3]);
}

// This worker's share of the rows.
std::pair<std::int64_t, std::int64_t> rows_of(const ggml_tensor* t, int ith, int nth) {
  const std::int64_t rows = ggml_nrows(t);
  // Rounded up so that no row is left over: 10 rows for 4 workers go 3, 3, 3, 1. The min keeps
  // late workers in range; with 5 rows the fourth gets the empty range 5 to 5.
  const std::int64_t per = (rows + nth - 1) / nth;
  return {std::min(rows, per * ith), std::min(rows, per * (ith + 1))};
}

void gelu_node(ggml_tensor* dst, int ith, int nth, void*) {
  const ggml_tensor* x = dst->src[0];
  const float* bias = static_cast<const float*>(dst->src[1]->data);
  const auto [from, to] = rows_of(dst, ith, nth);
  for (std::int64_t r = from; r < to; ++r) bias_gelu_row(row(x, r), bias, row(dst, r), dst->ne[0]);
}

// The sources are the product first, then the tensors in the order of bias_residual_norm's args
// array; a change to one order must be made in the other.
void norm_node(ggml_tensor* dst, int ith, int nth, void* eps) {
  const ggml_tensor* x = dst->src[0];
  const ggml_tensor* residual = dst->src[2];
  const float* bias = static_cast<const float*>(dst->src[1]->data);
  const float* gain = static_cast<const float*>(dst->src[3]->data);
  const float* shift = static_cast<const float*>(dst->src[4]->data);
  const float e = *static_cast<const float*>(eps);
  const auto [from, to] = rows_of(dst, ith, nth);
  for (std::int64_t r = from; r < to; ++r) {
    bias_residual_norm_row(row(x, r), bias, row(residual, r), gain, shift, e, row(dst, r), dst->ne[0]);
  }
}

// The row functions step through plain floats, so another type or a gap between elements would be
// misread. GGML_ASSERT ends the process.
void check_rows(const ggml_tensor* t) {
  GGML_ASSERT(t->type == GGML_TYPE_F32 && t->nb[0] == sizeof(float));
}

// The callbacks read a vector straight from its data pointer, one value per row element, so it
// must be unbroken and exactly one row long.
void check_vector(const ggml_tensor* v, const ggml_tensor* rows) {
  GGML_ASSERT(ggml_is_contiguous(v) && v->type == GGML_TYPE_F32 && ggml_nelements(v) == rows->ne[0]);
}

}  // namespace

// The scalar path uses the C library's erf, so its last bits can differ from the AVX2 path's.
void bias_gelu_row(const float* x, const float* bias, float* y, std::int64_t n) {
  if (has_avx2()) return bias_gelu_avx2(x, bias, y, n);
  for (std::int64_t i = 0; i < n; ++i) {
    const float v = x[i] + bias[i];
    y[i] = 0.5f * v * (1.0f + std::erf(v * kSqrtHalf));
  }
}

void bias_residual_norm_row(const float* x, const float* bias, const float* residual, const float* gain,
                            const float* shift, float eps, float* y, std::int64_t n) {
  if (has_avx2()) return bias_residual_norm_avx2(x, bias, residual, gain, shift, eps, y, n);
  // Sums are kept in double here but in float lanes on the AVX2 path, so the two may differ
  // slightly.
  double sum = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    y[i] = x[i] + bias[i] + residual[i];
    sum += y[i];
  }
  const double mean = sum / double(n);
  double var = 0;
  for (std::int64_t i = 0; i < n; ++i) var += (y[i] - mean) * (y[i] - mean);
  const double scale = 1.0 / std::sqrt(var / double(n) + eps);
  for (std::int64_t i = 0; i < n; ++i) y[i] = float((y[i] - mean) * scale * gain[i] + shift[i]);
}

ggml_tensor* bias_gelu(ggml_context* g, ggml_tensor* product, ggml_tensor* bias) {
  check_rows(product);
  check_vector(bias, product);
  ggml_tensor* args[] = {bias};
  // The result is a view of the product, whose own values are overwritten; no other step should
  // still need them. GGML_N_TASKS_MAX lets all the graph's threads share the rows.
  return ggml_custom_inplace(g, product, args, 1, gelu_node, GGML_N_TASKS_MAX, nullptr);
}

ggml_tensor* bias_residual_norm(ggml_context* g, ggml_tensor* product, ggml_tensor* bias, ggml_tensor* residual,
                                ggml_tensor* gain, ggml_tensor* shift, const float* eps) {
  check_rows(product);
  check_rows(residual);
  // One row number is used for both tensors, so their shapes must match.
  GGML_ASSERT(ggml_are_same_shape(product, residual));
  for (const ggml_tensor* v : {bias, gain, shift}) check_vector(v, product);
  ggml_tensor* args[] = {bias, residual, gain, shift};
  // Only the pointer to eps is stored, and it is read when the graph runs: the float must outlive
  // the computation, so a local of the building function would not do.
  return ggml_custom_inplace(g, product, args, 4, norm_node, GGML_N_TASKS_MAX, const_cast<float*>(eps));
}

}  // namespace corvane::local_models
