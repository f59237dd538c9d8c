#include "engine/vad/silero_net.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/vad/silero_gemm.hpp"
#include "engine/vad/silero_spectrum.hpp"

namespace corvane::engine::vad {
namespace {

constexpr std::size_t kHop = 128;   // the spectrum's step
constexpr std::size_t kFrames = 4;  // frames per window, after 64 samples of reflection
constexpr std::size_t kBins = kSileroBins;
constexpr std::size_t kTaps = 3;

// Working memory of a pass, kept per thread between passes.
struct Scratch {
  std::vector<float> padded, a, b, cols;
  std::vector<const float*> ptrs;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// One convolution of kernel 3 and padding 1 over `n` streams: `in` holds
// n·t_in rows of `stride_in` floats (the first `channels` used), `out` gets
// n·t_out rows of the layer's padded width, after the ReLU.
std::size_t conv(const SileroLayer& l, std::size_t step, std::size_t n, const float* in, std::size_t t_in,
                 std::size_t stride_in, std::size_t channels, Scratch& s, std::vector<float>& out) {
  const std::size_t t_out = (t_in + 2 - kTaps) / step + 1;
  const std::size_t columns = n * t_out;
  s.cols.assign(columns * l.k, 0.0f);
  s.ptrs.resize(columns);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t t = 0; t < t_out; ++t) {
      float* col = s.cols.data() + (i * t_out + t) * l.k;
      s.ptrs[i * t_out + t] = col;
      for (std::size_t tap = 0; tap < kTaps; ++tap) {
        const std::ptrdiff_t at = std::ptrdiff_t(t * step + tap) - 1;
        if (at < 0 || at >= std::ptrdiff_t(t_in)) continue;
        const float* row = in + (i * t_in + std::size_t(at)) * stride_in;
        for (std::size_t c = 0; c < channels; ++c) col[c * kTaps + tap] = row[c];
      }
    }
  }
  out.resize(columns * l.padded);
  silero_gemm(l.wt.data(), l.bias.data(), l.k, l.padded, s.ptrs.data(), columns, out.data(), l.padded);
  for (float& v : out) v = std::max(v, 0.0f);
  return t_out;
}

}  // namespace

void silero_net_run(const SileroWeights& w, std::size_t n, const float* const* windows, SileroState* const* states,
                    float* probs) {
  if (n == 0) return;
  Scratch& s = scratch();

  // The spectrum: each window reflected by 64 samples at its end, four
  // frames of 256 a hop of 128 apart, magnitudes of 129 bins.
  constexpr std::size_t kPadded = kSileroInput + kSileroContext;
  s.padded.resize(n * kPadded);
  s.ptrs.resize(n * kFrames);
  for (std::size_t i = 0; i < n; ++i) {
    float* p = s.padded.data() + i * kPadded;
    std::copy(windows[i], windows[i] + kSileroInput, p);
    for (std::size_t j = 0; j < kSileroContext; ++j) p[kSileroInput + j] = windows[i][kSileroInput - 2 - j];
    for (std::size_t t = 0; t < kFrames; ++t) s.ptrs[i * kFrames + t] = p + t * kHop;
  }
  s.a.resize(n * kFrames * kBins);
  silero_spectrum(w.window.data(), s.ptrs.data(), n * kFrames, s.a.data());

  // The encoder.
  std::size_t t = kFrames, stride = kBins, channels = kBins;
  std::vector<float>* in = &s.a;
  std::vector<float>* out = &s.b;
  for (std::size_t layer = 0; layer < w.encoder.size(); ++layer) {
    const SileroLayer& l = w.encoder[layer];
    t = conv(l, w.encoder_stride[layer], n, in->data(), t, stride, channels, s, *out);
    stride = l.padded;
    channels = l.m;
    std::swap(in, out);
  }
  // One step per stream now (t == 1): the encoder's 128 features.

  // The LSTM cell: [x; h] → gates i, f, g, o.
  const SileroLayer& lstm = w.lstm;
  s.cols.resize(n * lstm.k);
  s.ptrs.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    float* col = s.cols.data() + i * lstm.k;
    std::copy_n(in->data() + i * stride, kSileroHidden, col);
    std::copy(states[i]->h.begin(), states[i]->h.end(), col + kSileroHidden);
    s.ptrs[i] = col;
  }
  out->resize(n * lstm.padded);
  silero_gemm(lstm.wt.data(), lstm.bias.data(), lstm.k, lstm.padded, s.ptrs.data(), n, out->data(), lstm.padded);
  for (std::size_t i = 0; i < n; ++i) {
    const float* g = out->data() + i * lstm.padded;
    SileroState& st = *states[i];
    float logit = w.head_bias;
    for (std::size_t j = 0; j < kSileroHidden; ++j) {
      const float in_gate = sigmoid(g[j]);
      const float forget = sigmoid(g[kSileroHidden + j]);
      const float cell = std::tanh(g[2 * kSileroHidden + j]);
      const float out_gate = sigmoid(g[3 * kSileroHidden + j]);
      st.c[j] = forget * st.c[j] + in_gate * cell;
      st.h[j] = out_gate * std::tanh(st.c[j]);
      logit += w.head[j] * std::max(st.h[j], 0.0f);
    }
    probs[i] = sigmoid(logit);
  }
}

}  // namespace corvane::engine::vad
