#pragma once
// The one product the Silero network is made of: Y = bias + W·X for a few
// columns X, with W stored transposed (K rows of `m` outputs, `m` a
// multiple of kSileroLanes, zero-padded). Each of the network's four
// convolutions (as im2col) and its LSTM gates is one call.
// Compiled twice, for AVX2 with FMA and for the baseline x86-64, and picked
// once at run time by what the processor has.
#include <cstddef>

namespace corvane::engine::vad {

inline constexpr std::size_t kSileroLanes = 16;

// y[n * y_stride + j] = bias[j] + sum over k of wt[k * m + j] * cols[n][k],
// for n < columns and j < m. `bias` may be null (zero).
void silero_gemm(const float* wt, const float* bias, std::size_t k, std::size_t m, const float* const* cols,
                 std::size_t columns, float* y, std::size_t y_stride);

// The baseline build, whatever the processor has (tests compare the two).
void silero_gemm_portable(const float* wt, const float* bias, std::size_t k, std::size_t m, const float* const* cols,
                          std::size_t columns, float* y, std::size_t y_stride);

// Which build of the product runs: "avx2" or "generic".
const char* silero_gemm_kind();

}  // namespace corvane::engine::vad
