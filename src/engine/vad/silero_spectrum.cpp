#include "engine/vad/silero_spectrum.hpp"

#include <fftw3.h>

#include <cmath>
#include <memory>

namespace corvane::engine::vad {
namespace {

struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};

// One plan for the process, made once (FFTW's planner is not thread-safe;
// running a plan on other arrays is), for unaligned arrays of any thread.
fftwf_plan plan() {
  static const fftwf_plan p = [] {
    std::unique_ptr<float, FftwFree> in(static_cast<float*>(fftwf_malloc(sizeof(float) * kSileroFft)));
    std::unique_ptr<fftwf_complex, FftwFree> out(
        static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kSileroBins)));
    return fftwf_plan_dft_r2c_1d(int(kSileroFft), in.get(), out.get(), FFTW_ESTIMATE | FFTW_UNALIGNED);
  }();
  return p;
}

}  // namespace

void silero_spectrum(const float* window, const float* const* frames, std::size_t count, float* magnitudes) {
  const fftwf_plan p = plan();
  float in[kSileroFft];
  fftwf_complex out[kSileroBins];
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t n = 0; n < kSileroFft; ++n) in[n] = window[n] * frames[i][n];
    fftwf_execute_dft_r2c(p, in, out);
    float* mag = magnitudes + i * kSileroBins;
    for (std::size_t f = 0; f < kSileroBins; ++f) mag[f] = std::sqrt(out[f][0] * out[f][0] + out[f][1] * out[f][1]);
  }
}

}  // namespace corvane::engine::vad
