// The platform noise filter: noise suppression of WebRTC's audio processing
// module (Debian's libwebrtc-audio-processing 0.3), level high, mono 48 kHz,
// 10 ms frames. Its analysis delays the audio by less than a frame; a short
// delay line makes the total exactly one frame, as the filter contract says.
#include <deque>
#include <stdexcept>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "engine/denoise/denoise.hpp"

namespace corvane::engine::denoise {
namespace {

// The suppressor's own delay at 48 kHz, measured on speech and impulses
// (tests/audio check that the padded total is one frame).
constexpr std::size_t kNativeDelay = 335;
static_assert(kNativeDelay <= kFilterFrame);

class WebRtcNoiseFilter final : public NoiseFilter {
 public:
  WebRtcNoiseFilter() : apm_(webrtc::AudioProcessing::Create()), line_(kFilterFrame - kNativeDelay, 0.0f) {
    if (!apm_) throw std::runtime_error("webrtc audio processing: create failed");
    if (apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != 0 ||
        apm_->noise_suppression()->Enable(true) != 0)
      throw std::runtime_error("webrtc audio processing: noise suppression refused");
  }
  ~WebRtcNoiseFilter() override { delete apm_; }

  void process_frame(const float* in, float* out) override {
    float buf[kFilterFrame];
    for (std::size_t i = 0; i < kFilterFrame; ++i) buf[i] = in[i] / 32768.0f;
    const float* src[1] = {buf};
    float* dst[1] = {buf};
    webrtc::StreamConfig config(int(kFilterRate), 1);
    if (apm_->ProcessStream(src, config, config, dst) != 0) {
      // A refused frame passes through unchanged rather than losing audio.
      for (std::size_t i = 0; i < kFilterFrame; ++i) buf[i] = in[i] / 32768.0f;
    }
    for (std::size_t i = 0; i < kFilterFrame; ++i) line_.push_back(buf[i] * 32768.0f);
    for (std::size_t i = 0; i < kFilterFrame; ++i) {
      out[i] = line_.front();
      line_.pop_front();
    }
  }

 private:
  webrtc::AudioProcessing* apm_;
  std::deque<float> line_;
};

}  // namespace

std::unique_ptr<NoiseFilter> webrtc_noise_filter_new() { return std::make_unique<WebRtcNoiseFilter>(); }

std::size_t webrtc_noise_filter_native_delay() { return kNativeDelay; }

}  // namespace corvane::engine::denoise
