#pragma once
// The first layer of the Silero network: the magnitudes of the windowed
// Fourier transform of 256-sample frames (129 bins), by FFT. The model file
// stores this transform as a 258 × 256 matrix; the weights reader checks
// that the matrix is exactly that transform of its window.
#include <cstddef>

namespace corvane::engine::vad {

inline constexpr std::size_t kSileroFft = 256;
inline constexpr std::size_t kSileroBins = kSileroFft / 2 + 1;

// For i < count: magnitudes[i·129 + f] = |Σ_n window[n]·frames[i][n]·e^(-2πi·f·n/256)|.
void silero_spectrum(const float* window, const float* const* frames, std::size_t count, float* magnitudes);

}  // namespace corvane::engine::vad
