// Our declarations of sherpa-onnx's C interface against the shipped
// library: every function resolves, the version is the one they were
// written for, a bad model path gives no detector, and the threshold in our
// configuration struct reaches the model (a wrong layout would lose it).
#include <gtest/gtest.h>

#include "audio_fixtures.hpp"
#include "engine/vad/model.hpp"
#include "audio/sherpa_api.hpp"

namespace corvane::engine::vad {
namespace {

const SherpaApi& api() {
  static SherpaLoad load = sherpa_api_load({sherpa_build_library_dir()});
  if (!load.api) {
    ADD_FAILURE() << load.error;
    std::abort();
  }
  return *load.api;
}

TEST(SherpaAbi, FunctionsResolveAndVersionMatches) {
  const SherpaApi& a = api();
  EXPECT_NE(a.CreateVoiceActivityDetector, nullptr);
  EXPECT_NE(a.DestroyVoiceActivityDetector, nullptr);
  EXPECT_NE(a.VoiceActivityDetectorAcceptWaveform, nullptr);
  EXPECT_NE(a.VoiceActivityDetectorEmpty, nullptr);
  EXPECT_NE(a.VoiceActivityDetectorDetected, nullptr);
  EXPECT_NE(a.VoiceActivityDetectorClear, nullptr);
  EXPECT_STREQ(a.GetVersionStr(), "1.13.8");
}

TEST(SherpaAbi, BadModelPathGivesNoDetector) {
  std::string path = "/nonexistent/silero_vad_v5.onnx";
  auto config = vad_model_config(path, 0.5f);
  EXPECT_EQ(api().CreateVoiceActivityDetector(&config, 30.0f), nullptr);
}

std::size_t speech_frames(float threshold) {
  std::string path = audio_test::shipped_model();
  auto config = vad_model_config(path, threshold);
  const auto* det = api().CreateVoiceActivityDetector(&config, 30.0f);
  if (!det) {
    ADD_FAILURE() << "no detector at threshold " << threshold;
    return 0;
  }
  auto s = audio_test::fixture_samples("two_phrases.wav");
  std::size_t speech = 0;
  std::vector<float> buf;
  for (std::size_t at = 0; at + 320 <= s.size(); at += 320) {
    buf.assign(s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + 320));
    for (auto& v : buf) v /= 32768.0f;
    api().VoiceActivityDetectorAcceptWaveform(det, buf.data(), 320);
    if (!api().VoiceActivityDetectorEmpty(det)) api().VoiceActivityDetectorClear(det);
    if (api().VoiceActivityDetectorDetected(det)) ++speech;
  }
  api().DestroyVoiceActivityDetector(det);
  return speech;
}

TEST(SherpaAbi, ThresholdIsHonoured) {
  std::size_t low = speech_frames(0.05f);
  std::size_t high = speech_frames(0.95f);
  EXPECT_GT(low, 0u);
  EXPECT_LT(high, low);
  RecordProperty("speech_frames_0_05", int(low));
  RecordProperty("speech_frames_0_95", int(high));
}

}  // namespace
}  // namespace corvane::engine::vad
