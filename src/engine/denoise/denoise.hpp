#pragma once
// Noise suppression of one caller utterance before it is transcribed.
//
// The filter contract: frames of 480 float samples at 48000 Hz, values in
// the 16-bit range (not scaled to ±1), state kept from frame to frame, and
// an output one frame (480 samples) late. denoise_utterance creates one
// fresh filter per call and drops the first frame's output, so its result
// lines up with its input and has exactly as many samples.
//
// Blocking (about 1 ms per 100 ms of audio): run it on the blocking pool.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace corvane::engine::denoise {

inline constexpr std::size_t kFilterFrame = 480;
inline constexpr std::uint32_t kFilterRate = 48000;

class NoiseFilter {
 public:
  virtual ~NoiseFilter() = default;
  // One frame of kFilterFrame samples in, one out (in and out may alias).
  virtual void process_frame(const float* in, float* out) = 0;
};

using NoiseFilterFactory = std::function<std::unique_ptr<NoiseFilter>()>;

// The platform filter: WebRTC audio processing's noise suppression at level
// high, 10 ms frames, its own delay padded to exactly one frame. Throws
// std::runtime_error when the library refuses its configuration.
std::unique_ptr<NoiseFilter> webrtc_noise_filter_new();

// The filter's delay before padding, in samples at 48000 Hz.
std::size_t webrtc_noise_filter_native_delay();

// The utterance (16-bit mono, 16000 Hz) with the noise removed, through the
// platform filter or one made by `factory` (called once, and not at all for
// an empty input).
std::vector<std::int16_t> denoise_utterance(std::span<const std::int16_t> samples);
std::vector<std::int16_t> denoise_utterance_with(std::span<const std::int16_t> samples,
                                                 const NoiseFilterFactory& factory);

}  // namespace corvane::engine::denoise
