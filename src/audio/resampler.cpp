// Windowed-sinc resampler. Built with -ffp-contract=off (see
// src/CMakeLists.txt): no multiply-add is fused, so every output has the
// exact bits of the plain per-tap loop.
//
// Two speed-ups keep those bits:
//  - when the step is an exact binary fraction (8000<->16000, 24000->16000),
//    read positions fall on a few fractional phases; the weights of a whole
//    window and their sum are computed once per phase, in the same float
//    operations, and reused;
//  - several outputs are summed side by side, each with its own accumulator
//    over its taps in index order (never splitting one output's sum).
#include "audio/resampler.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace corvane::engine::audio {

struct ResamplerPhaseCache {
  std::uint64_t phases = 0;      // fractional positions per input sample
  std::size_t taps = 0;          // 2 × half_width
  std::vector<float> weights;    // phases × taps
  std::vector<float> sums;       // per phase: the weights summed in tap order
};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCutoff = 0.9;
constexpr double kBeta = 7.0;
// Outputs summed side by side: the scalar sum below is written out for 8 and
// runs twice; the four-wide sums keep four registers of four in flight.
constexpr std::size_t kLanes = 16;

double bessel_i0(double z) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1;; ++k) {
    double q = z / (2.0 * k);
    term = term * (q * q);
    sum = sum + term;
    if (!(term > sum * 1e-12)) break;
  }
  return sum;
}

std::array<float, kKernelTableSize> build_table() {
  std::array<float, kKernelTableSize> t{};
  const double i0_beta = bessel_i0(kBeta);
  for (std::size_t i = 0; i < kKernelTableSize; ++i) {
    double x = double(i) / double(kKernelSteps);
    if (x >= double(kKernelUnits)) {
      t[i] = 0.0f;
      continue;
    }
    double y = kCutoff * x;
    double sinc = y == 0.0 ? 1.0 : std::sin(kPi * y) / (kPi * y);
    double r = x / double(kKernelUnits);
    double window = bessel_i0(kBeta * std::sqrt(std::max(1.0 - r * r, 0.0))) / i0_beta;
    t[i] = float(sinc * window);
  }
  return t;
}

// The weight of input index i for read position `pos`.
inline float tap_weight(const float* table, double pos, double i, double scale) {
  double d = std::fabs(pos - i) * scale * double(kKernelSteps);
  // d >= 0, so truncation is floor.
  std::uint64_t k = std::uint64_t(d);
  if (k + 1 >= kKernelTableSize) return 0.0f;
  float frac = float(d - double(k));
  return table[k] + (table[k + 1] - table[k]) * frac;
}

inline std::int16_t to_sample(float acc, float wsum) {
  float y = std::fabs(wsum) > 1e-6f ? acc / wsum : acc;
  float r = std::round(y);
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return std::int16_t(r);
}

// The number of fractional phases when the step is a binary fraction with
// a small denominator (at most 1024 phases), else 0.
std::uint64_t binary_phases(double step) {
  for (std::uint64_t den = 1; den <= 1024; den *= 2) {
    double scaled = step * double(den);
    if (scaled == std::floor(scaled) && scaled < 9.0e15) return den;
  }
  return 0;
}

std::shared_ptr<const ResamplerPhaseCache> build_phases(const AudioResampler& r) {
  std::uint64_t phases = binary_phases(r.step);
  if (phases == 0) return nullptr;
  const float* table = resampler_kernel_table().data();
  auto c = std::make_shared<ResamplerPhaseCache>();
  c->phases = phases;
  c->taps = std::size_t(2 * r.half_width);
  c->weights.resize(std::size_t(phases) * c->taps);
  c->sums.resize(std::size_t(phases));
  // A read position c + f with the window starting at c − half_width + 1:
  // pos − i is f + (half_width − 1 − t), exact in doubles, whatever c is.
  for (std::uint64_t p = 0; p < phases; ++p) {
    double f = double(p) / double(phases);
    float* w = c->weights.data() + p * c->taps;
    float sum = 0.0f;
    for (std::size_t t = 0; t < c->taps; ++t) {
      double rel = double(r.half_width - 1) - double(t);  // pos − i = f + rel
      w[t] = tap_weight(table, f, -rel, r.scale);
      sum = sum + w[t];
    }
    c->sums[p] = sum;
  }
  return c;
}

// One output whose window may be cut at the front of `pending` (the first
// outputs of a stream): the plain loop.
std::int16_t output_plain(const AudioResampler& r, const float* table, double pos,
                          std::uint64_t center) {
  std::int64_t first = std::max<std::int64_t>(std::int64_t(center) - std::int64_t(r.half_width) + 1, 0);
  std::int64_t last = std::min<std::int64_t>(std::int64_t(center + r.half_width),
                                             std::int64_t(r.pending.size()) - 1);
  float acc = 0.0f, wsum = 0.0f;
  for (std::int64_t i = first; i <= last; ++i) {
    float w = tap_weight(table, pos, double(i), r.scale);
    acc = acc + w * r.pending[std::size_t(i)];
    wsum = wsum + w;
  }
  return to_sample(acc, wsum);
}

}  // namespace

const std::array<float, kKernelTableSize>& resampler_kernel_table() {
  static const std::array<float, kKernelTableSize> table = build_table();
  return table;
}

AudioResampler resampler_new(std::uint32_t input_rate, std::uint32_t output_rate) {
  AudioResampler r;
  r.input_rate = input_rate == 0 ? 1 : input_rate;
  r.output_rate = output_rate == 0 ? 1 : output_rate;
  r.step = double(r.input_rate) / double(r.output_rate);
  r.scale = std::min(double(r.output_rate) / double(r.input_rate), 1.0);
  r.half_width = std::uint64_t(std::ceil(double(kKernelUnits) / r.scale));
  r.pending.assign(std::size_t(r.half_width), 0.0f);
  r.position = 0.0;
  if (r.input_rate != r.output_rate) r.phases = build_phases(r);
  return r;
}

namespace {

// The sums of one full gathered group, four lanes to a register, when the
// group has one of the two shapes a rate ratio of 2 gives: all lanes on one
// phase with windows two inputs apart (halving), or two phases taking turns
// with windows one input apart (doubling). Each lane still adds its own taps
// in order with the same single-precision multiply and add, so the bits are
// those of the scalar sums. False (nothing written) for any other shape.
// `len`: the inputs in `x`. Halving loads the input after the last lane's
// window (and drops it): that shape is taken only while that input exists.
bool four_wide_sums(const float* const* w, const std::uint64_t* start, const float* x, std::size_t len,
                    std::size_t taps, float* acc) {
  bool halving = true;
  for (std::size_t l = 1; l < kLanes; ++l) halving = halving && w[l] == w[0] && start[l] == start[0] + 2 * l;
  if (halving && start[0] + 2 * kLanes + taps - 1 <= len) {
    const float* xa = x + start[0];
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    for (std::size_t t = 0; t < taps; ++t) {
      const __m128 wt = _mm_set1_ps(w[0][t]);
      const float* p = xa + t;
      a0 = _mm_add_ps(a0, _mm_mul_ps(wt, _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0))));
      a1 = _mm_add_ps(a1, _mm_mul_ps(wt, _mm_shuffle_ps(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12), _MM_SHUFFLE(2, 0, 2, 0))));
      a2 = _mm_add_ps(a2, _mm_mul_ps(wt, _mm_shuffle_ps(_mm_loadu_ps(p + 16), _mm_loadu_ps(p + 20), _MM_SHUFFLE(2, 0, 2, 0))));
      a3 = _mm_add_ps(a3, _mm_mul_ps(wt, _mm_shuffle_ps(_mm_loadu_ps(p + 24), _mm_loadu_ps(p + 28), _MM_SHUFFLE(2, 0, 2, 0))));
    }
    _mm_storeu_ps(acc, a0);
    _mm_storeu_ps(acc + 4, a1);
    _mm_storeu_ps(acc + 8, a2);
    _mm_storeu_ps(acc + 12, a3);
    return true;
  }
  if (halving) return false;
  bool doubling = true;
  for (std::size_t l = 2; l < kLanes; ++l) doubling = doubling && w[l] == w[l - 2] && start[l] == start[l - 2] + 1;
  if (!doubling) return false;
  // Even lanes 0, 2, … 14 read windows one input apart, odd lanes likewise.
  const float *xe = x + start[0], *xo = x + start[1];
  __m128 e0 = _mm_setzero_ps(), e1 = _mm_setzero_ps(), o0 = _mm_setzero_ps(), o1 = _mm_setzero_ps();
  for (std::size_t t = 0; t < taps; ++t) {
    const __m128 we = _mm_set1_ps(w[0][t]), wo = _mm_set1_ps(w[1][t]);
    e0 = _mm_add_ps(e0, _mm_mul_ps(we, _mm_loadu_ps(xe + t)));
    e1 = _mm_add_ps(e1, _mm_mul_ps(we, _mm_loadu_ps(xe + t + 4)));
    o0 = _mm_add_ps(o0, _mm_mul_ps(wo, _mm_loadu_ps(xo + t)));
    o1 = _mm_add_ps(o1, _mm_mul_ps(wo, _mm_loadu_ps(xo + t + 4)));
  }
  _mm_storeu_ps(acc, _mm_unpacklo_ps(e0, o0));
  _mm_storeu_ps(acc + 4, _mm_unpackhi_ps(e0, o0));
  _mm_storeu_ps(acc + 8, _mm_unpacklo_ps(e1, o1));
  _mm_storeu_ps(acc + 12, _mm_unpackhi_ps(e1, o1));
  return true;
}

}  // namespace

std::vector<std::int16_t> resampler_process(AudioResampler& r, std::span<const std::int16_t> chunk) {
  if (r.input_rate == r.output_rate) return std::vector<std::int16_t>(chunk.begin(), chunk.end());

  r.pending.reserve(r.pending.size() + chunk.size());
  for (std::int16_t s : chunk) r.pending.push_back(float(s));
  const float* table = resampler_kernel_table().data();

  std::vector<std::int16_t> out;
  out.reserve(std::size_t(double(chunk.size()) / r.step) + 2);

  const std::uint64_t hw = r.half_width;
  const std::size_t taps = std::size_t(2 * hw);
  const std::size_t len = r.pending.size();
  const float* x = r.pending.data();
  const ResamplerPhaseCache* cache = r.phases.get();

  // Scratch for the weights of outputs that have no cached phase.
  std::vector<float> scratch;
  if (!cache) scratch.resize(kLanes * taps);

  for (;;) {
    // Gather up to kLanes outputs whose windows lie whole inside pending.
    double pos[kLanes];
    std::uint64_t start[kLanes];
    std::size_t lanes = 0;
    bool done = false;
    while (lanes < kLanes) {
      std::uint64_t center = std::uint64_t(std::floor(r.position));
      if (center + hw >= len) {
        done = true;
        break;
      }
      if (center + 1 < hw) {
        // The window reaches before pending[0]: only at a stream's start.
        if (lanes > 0) break;  // finish the gathered ones first, in order
        out.push_back(output_plain(r, table, r.position, center));
        r.position = r.position + r.step;
        continue;
      }
      pos[lanes] = r.position;
      start[lanes] = center + 1 - hw;
      ++lanes;
      r.position = r.position + r.step;
    }
    if (lanes > 0) {
      const float* w[kLanes];
      float wsum[kLanes];
      for (std::size_t l = 0; l < lanes; ++l) {
        if (cache) {
          double whole = std::floor(pos[l]);
          std::uint64_t phase = std::uint64_t((pos[l] - whole) * double(cache->phases));
          w[l] = cache->weights.data() + phase * taps;
          wsum[l] = cache->sums[phase];
        } else {
          float* ws = scratch.data() + l * taps;
          float sum = 0.0f;
          for (std::size_t t = 0; t < taps; ++t) {
            ws[t] = tap_weight(table, pos[l], double(start[l] + t), r.scale);
            sum = sum + ws[t];
          }
          w[l] = ws;
          wsum[l] = sum;
        }
      }
      float acc[kLanes] = {};
      if (lanes == kLanes && four_wide_sums(w, start, x, len, taps, acc)) {
        // Done four lanes to a register: the rate ratios of 2.
      } else if (lanes == kLanes) {
        // Eight sums side by side, each in its own register (in an array the
        // compiler keeps them in memory, one store-to-load chain per tap);
        // each lane still adds its taps in order, so the bits are the same.
        for (std::size_t h = 0; h < kLanes; h += 8) {
          const float *w0 = w[h], *w1 = w[h + 1], *w2 = w[h + 2], *w3 = w[h + 3], *w4 = w[h + 4], *w5 = w[h + 5],
                      *w6 = w[h + 6], *w7 = w[h + 7];
          const float *x0 = x + start[h], *x1 = x + start[h + 1], *x2 = x + start[h + 2], *x3 = x + start[h + 3],
                      *x4 = x + start[h + 4], *x5 = x + start[h + 5], *x6 = x + start[h + 6], *x7 = x + start[h + 7];
          float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, a4 = 0.0f, a5 = 0.0f, a6 = 0.0f, a7 = 0.0f;
          for (std::size_t t = 0; t < taps; ++t) {
            a0 = a0 + w0[t] * x0[t];
            a1 = a1 + w1[t] * x1[t];
            a2 = a2 + w2[t] * x2[t];
            a3 = a3 + w3[t] * x3[t];
            a4 = a4 + w4[t] * x4[t];
            a5 = a5 + w5[t] * x5[t];
            a6 = a6 + w6[t] * x6[t];
            a7 = a7 + w7[t] * x7[t];
          }
          acc[h] = a0, acc[h + 1] = a1, acc[h + 2] = a2, acc[h + 3] = a3;
          acc[h + 4] = a4, acc[h + 5] = a5, acc[h + 6] = a6, acc[h + 7] = a7;
        }
      } else {
        for (std::size_t l = 0; l < lanes; ++l) {
          const float* xs = x + start[l];
          float a = 0.0f;
          for (std::size_t t = 0; t < taps; ++t) a = a + w[l][t] * xs[t];
          acc[l] = a;
        }
      }
      for (std::size_t l = 0; l < lanes; ++l) out.push_back(to_sample(acc[l], wsum[l]));
    }
    if (done) break;
  }

  std::uint64_t center = std::uint64_t(std::floor(r.position));
  if (center > hw) {
    std::uint64_t drop = center - hw;
    std::size_t n = std::size_t(std::min<std::uint64_t>(drop, r.pending.size()));
    r.pending.erase(r.pending.begin(), r.pending.begin() + std::ptrdiff_t(n));
    r.position = r.position - double(drop);
  }
  return out;
}

std::vector<std::int16_t> resampler_flush(AudioResampler& r) {
  std::vector<std::int16_t> zeros(std::size_t(r.half_width), 0);
  return resampler_process(r, zeros);
}

}  // namespace corvane::engine::audio
