/*
 * Multiplies one weight matrix by several input columns at once, adding an optional bias.
 * silero_gemm picks an AVX2 or a generic build of the same loops on first use, and both go through
 * gemm_body, which splits the columns into blocks of up to four. For column c and output j the
 * result is y[c * y_stride + j] = bias[j] + the sum over i of wt[i * m + j] * cols[c][i].
 */
#include "engine/vad/silero_gemm.hpp"

namespace corvane::engine::vad {
namespace {

// Four columns by kSileroLanes outputs at a time: 64 accumulators stay in
// registers while one row of W is read per k, so W streams through once per
// four columns (a batch of calls shares each pass over the weights).
template <std::size_t Cols>
__attribute__((always_inline)) inline void block(const float* wt, const float* bias, std::size_t k,
                                                 std::size_t m, const float* const* cols, float* y,
                                                 std::size_t y_stride) {
  // Each pass handles kSileroLanes outputs in full, so m must be a multiple of it; otherwise the
  // last pass would go beyond the row and the output.
  for (std::size_t j0 = 0; j0 < m; j0 += kSileroLanes) {
    float acc[Cols][kSileroLanes];
    for (std::size_t c = 0; c < Cols; ++c)
      for (std::size_t j = 0; j < kSileroLanes; ++j) acc[c][j] = bias ? bias[j0 + j] : 0.0f;
    const float* w = wt + j0;
    // Stepping by m moves to the same outputs in the next input's row. With k = 0 the result is
    // just the bias, or zero.
    for (std::size_t i = 0; i < k; ++i, w += m) {
      for (std::size_t c = 0; c < Cols; ++c) {
        const float x = cols[c][i];
        for (std::size_t j = 0; j < kSileroLanes; ++j) acc[c][j] += w[j] * x;
      }
    }
    // Written only when the sums are complete, but later passes read the inputs again, so y must
    // not overlap them.
    for (std::size_t c = 0; c < Cols; ++c)
      for (std::size_t j = 0; j < kSileroLanes; ++j) y[c * y_stride + j0 + j] = acc[c][j];
  }
}

// Forced inline so that each caller below compiles the loops with its own instruction set.
__attribute__((always_inline)) inline void gemm_body(const float* wt, const float* bias, std::size_t k,
                                                     std::size_t m, const float* const* cols, std::size_t columns,
                                                     float* y, std::size_t y_stride) {
  std::size_t n = 0;
  for (; n + 4 <= columns; n += 4) block<4>(wt, bias, k, m, cols + n, y + n * y_stride, y_stride);
  // Cols must be a compile-time constant, hence one case per remainder: 7 columns run as a block
  // of 4 and one of 3.
  switch (columns - n) {
    case 3: block<3>(wt, bias, k, m, cols + n, y + n * y_stride, y_stride); break;
    case 2: block<2>(wt, bias, k, m, cols + n, y + n * y_stride, y_stride); break;
    case 1: block<1>(wt, bias, k, m, cols + n, y + n * y_stride, y_stride); break;
    default: break;
  }
}

void gemm_generic(const float* wt, const float* bias, std::size_t k, std::size_t m, const float* const* cols,
                  std::size_t columns, float* y, std::size_t y_stride) {
  gemm_body(wt, bias, k, m, cols, columns, y, y_stride);
}

// May run only on a CPU with both features, which chosen() makes sure of. Fused multiply-adds
// round once, so its last bits can differ from the generic build.
__attribute__((target("avx2,fma"))) void gemm_avx2(const float* wt, const float* bias, std::size_t k, std::size_t m,
                                                   const float* const* cols, std::size_t columns, float* y,
                                                   std::size_t y_stride) {
  gemm_body(wt, bias, k, m, cols, columns, y, y_stride);
}

using GemmFn = void (*)(const float*, const float*, std::size_t, std::size_t, const float* const*, std::size_t, float*,
                        std::size_t);

bool has_avx2_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

GemmFn chosen() {
  // The static is initialised once, even with several threads calling, so the CPU is not queried
  // for each product.
  static const GemmFn f = has_avx2_fma() ? gemm_avx2 : gemm_generic;
  return f;
}

}  // namespace

void silero_gemm(const float* wt, const float* bias, std::size_t k, std::size_t m, const float* const* cols,
                 std::size_t columns, float* y, std::size_t y_stride) {
  chosen()(wt, bias, k, m, cols, columns, y, y_stride);
}

// Skips the CPU choice, so the generic loops can be run on an AVX2 machine too.
void silero_gemm_portable(const float* wt, const float* bias, std::size_t k, std::size_t m, const float* const* cols,
                          std::size_t columns, float* y, std::size_t y_stride) {
  gemm_generic(wt, bias, k, m, cols, columns, y, y_stride);
}

const char* silero_gemm_kind() { return chosen() == gemm_avx2 ? "avx2" : "generic"; }

}  // namespace corvane::engine::vad
