/*
 * Raises an utterance to 48000 Hz, passes it through a noise filter frame by frame, then lowers it
 * to 16000 Hz at its original length.
 */
#include "engine/denoise/denoise.hpp"

#include <algorithm>
#include <cmath>

#include "audio/convert.hpp"

namespace corvane::engine::denoise {

std::vector<std::int16_t> denoise_utterance(std::span<const std::int16_t> samples) {
  return denoise_utterance_with(samples, webrtc_noise_filter_new);
}

std::vector<std::int16_t> denoise_utterance_with(std::span<const std::int16_t> samples,
                                                 const NoiseFilterFactory& factory) {
  const std::size_t n = samples.size();
  if (n == 0) return {};
  std::vector<std::int16_t> up = audio::resample_pcm16(samples, 16000, kFilterRate);
  const std::size_t m = up.size();

  // At least one whole frame of silence after the audio flushes the delay.
  std::size_t padded = kFilterFrame * ((m + kFilterFrame - 1) / kFilterFrame) + kFilterFrame;
  // If the resampled audio holds 500 samples, padded is 1440: three frames go in, the first output
  // is dropped, and the 960 samples left are cut to 500.
  std::vector<float> signal(padded, 0.0f);
  for (std::size_t i = 0; i < m; ++i) signal[i] = float(up[i]);

  std::unique_ptr<NoiseFilter> filter = factory();
  std::vector<float> cleaned;
  cleaned.reserve(padded);
  float frame[kFilterFrame];
  for (std::size_t at = 0; at < padded; at += kFilterFrame) {
    filter->process_frame(signal.data() + at, frame);
    if (at == 0) continue;  // the filter's delay
    cleaned.insert(cleaned.end(), frame, frame + kFilterFrame);
  }
  filter.reset();
  if (cleaned.size() > m) cleaned.resize(m);

  std::vector<std::int16_t> pcm(cleaned.size());
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    // NaN is replaced first because std::clamp would let it through and converting it to an
    // integer is undefined.
    float v = std::isnan(cleaned[i]) ? 0.0f : std::clamp(cleaned[i], -32768.0f, 32767.0f);
    pcm[i] = std::int16_t(std::trunc(v));
  }
  std::vector<std::int16_t> out = audio::resample_pcm16(pcm, kFilterRate, 16000);
  // The two resamplings need not return exactly n samples, so the tail is cut or filled with
  // silence.
  out.resize(n, 0);
  return out;
}

}  // namespace corvane::engine::denoise
