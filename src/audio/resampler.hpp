#pragma once
// The one sample-rate converter: a streaming band-limited interpolator over
// 16-bit mono PCM. A windowed-sinc kernel (cut-off 0.9, Kaiser beta 7, 24
// kernel units each side) is read from a shared table at 128 steps per unit
// with linear interpolation; every output is divided by the sum of the
// weights that made it.
//
// The arithmetic is fixed: 32-bit float sums in index order, 64-bit read
// positions and distances, rounding halves away from zero, clamping to the
// 16-bit range. The fast paths compute the same bits as that plain form.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::engine::audio {

inline constexpr std::size_t kKernelSteps = 128;   // table entries per kernel unit
inline constexpr std::size_t kKernelUnits = 24;    // reach of the kernel each side
inline constexpr std::size_t kKernelTableSize = kKernelUnits * kKernelSteps + 2;

// The process-wide kernel table, built on first use (thread-safe).
const std::array<float, kKernelTableSize>& resampler_kernel_table();

// Weights reused by outputs whose read positions share a fractional part
// (rates whose step is an exact binary fraction). Built by resampler_new.
struct ResamplerPhaseCache;

struct AudioResampler {
  std::uint32_t input_rate = 1;
  std::uint32_t output_rate = 1;
  double step = 1.0;       // input samples advanced per output sample
  double scale = 1.0;      // min(output/input, 1), applied to every distance
  std::uint64_t half_width = kKernelUnits;
  std::vector<float> pending;  // input still needed, with the kernel's history
  double position = 0.0;       // read position, counted from pending[0]

  std::shared_ptr<const ResamplerPhaseCache> phases;  // null: weights per output
};

// A resampler from `input_rate` to `output_rate` (0 reads as 1), its history
// holding `half_width` zeros.
AudioResampler resampler_new(std::uint32_t input_rate, std::uint32_t output_rate);

// Consumes `chunk` and returns every output sample the input seen so far
// completes. Equal rates copy the chunk and leave the state alone.
std::vector<std::int16_t> resampler_process(AudioResampler& r, std::span<const std::int16_t> chunk);

// The samples still held back: resampler_process over `half_width` zeros.
// The resampler stays usable afterwards.
std::vector<std::int16_t> resampler_flush(AudioResampler& r);

}  // namespace corvane::engine::audio
