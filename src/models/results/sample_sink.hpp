#pragma once
// The hand-over of synthesised audio from the local speech engine's
// callback to the task that plays or stores it.
#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/channel.hpp"

namespace corvane {

// One piece of synthesised mono audio.
struct AudioChunk {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
};

// Shared by the engine's callback and the consumer, for one request.
struct SampleSink {
  SampleSink(std::uint32_t rate, runtime::Sender<AudioChunk> tx) : sample_rate(rate), sender(std::move(tx)) {}

  std::mutex lock;          // held for the whole callback
  bool poisoned = false;    // a callback failed while holding the lock
  bool open = true;         // the consumer still receives
  std::uint64_t produced = 0;  // samples handed over by the engine, delivered or not
  std::uint32_t sample_rate;
  runtime::Sender<AudioChunk> sender;
};

// One sample in -1..1 as 16-bit PCM: clamped, scaled by 32767, truncated
// toward zero (full-scale negative is -32767). NaN is silence.
std::int16_t pcm16_from_float(float sample);

// The engine's callback: converts and sends `count` samples. 1 lets the
// engine go on; 0 stops it (the consumer is gone, or the sink failed).
std::int32_t forward_samples(SampleSink& sink, const float* samples, std::int32_t count);

// The same with the C callback's argument order, `arg` being the sink.
std::int32_t sample_sink_callback(const float* samples, std::int32_t count, void* arg);

}  // namespace corvane
