/*
 * Converts the speech engine's float samples to 16-bit audio and sends them on as chunks, under
 * the sink's lock. A failed send or an exception closes the sink for good, and later calls return
 * 0 at once.
 */
#include "models/results/sample_sink.hpp"

#include <algorithm>
#include <cmath>

namespace corvane {

std::int16_t pcm16_from_float(float sample) {
  // Clamping leaves NaN as it is, and converting NaN to an integer is undefined, so it is caught
  // first.
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::int32_t forward_samples(SampleSink& sink, const float* samples, std::int32_t count) {
  std::lock_guard guard(sink.lock);
  if (sink.poisoned || !sink.open) return 0;
  try {
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    // Counted before the send, so a refused chunk is included.
    sink.produced += n;
    AudioChunk chunk;
    chunk.sample_rate = sink.sample_rate;
    chunk.samples.reserve(n);
    for (std::size_t i = 0; i < n; ++i) chunk.samples.push_back(pcm16_from_float(samples[i]));
    if (!sink.sender.try_send(std::move(chunk))) {
      sink.open = false;
      return 0;
    }
    sink.open = true;
    return 1;
  } catch (...) {
    // Never let an exception reach the engine's C code.
    sink.poisoned = true;
    return 0;
  }
}

std::int32_t sample_sink_callback(const float* samples, std::int32_t count, void* arg) {
  return forward_samples(*static_cast<SampleSink*>(arg), samples, count);
}

}  // namespace corvane
