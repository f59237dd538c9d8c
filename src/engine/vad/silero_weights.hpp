#pragma once
// The weights of the Silero v5 voice-activity network's 16 kHz branch, read
// once from the model file and then shared, read-only, by every call's
// detector. Each layer is kept in the layout the product of silero_gemm.hpp
// reads: transposed, outputs padded to a multiple of its lanes.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace corvane::engine::vad {

inline constexpr std::size_t kSileroContext = 64;                 // samples of the window before
inline constexpr std::size_t kSileroInput = 512 + kSileroContext;  // samples the network reads
inline constexpr std::size_t kSileroHidden = 128;

// One layer as a product: `k` inputs per output column, `m` outputs
// (`padded` of them stored, the rest zero).
struct SileroLayer {
  std::size_t k = 0;
  std::size_t m = 0;
  std::size_t padded = 0;
  std::vector<float> wt;    // k × padded
  std::vector<float> bias;  // padded; empty: none
};

struct SileroWeights {
  // The spectrum's window: the file's transform is this window times the
  // Fourier basis (checked when read), computed by FFT.
  std::array<float, 256> window{};
  // Four convolutions of kernel 3, padding 1; strides 1, 2, 2, 1.
  std::array<SileroLayer, 4> encoder;
  std::array<std::size_t, 4> encoder_stride{};
  // The LSTM cell: inputs then the hidden state (k = 256), gates in the
  // order input, forget, cell, output; both biases summed.
  SileroLayer lstm;
  // The head: 128 weights and a bias before the sigmoid.
  std::array<float, kSileroHidden> head{};
  float head_bias = 0;
};

// Reads the weights from an ONNX model file of the shipped network. A file
// that can't be read, isn't a model, lacks a weight, has one of another
// shape, or whose transform is not the windowed Fourier transform gives a
// message (Romanian, as logged) naming it.
Result<std::shared_ptr<const SileroWeights>> silero_weights_read(const std::string& path);

}  // namespace corvane::engine::vad
