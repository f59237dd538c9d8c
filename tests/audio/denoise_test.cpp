// Utterance noise suppression: the frame contract with scripted filters,
// and the platform filter on espeak-ng speech with white noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "audio_fixtures.hpp"
#include "audio/convert.hpp"
#include "engine/denoise/denoise.hpp"

namespace corvane::engine::denoise {
namespace {

// Passes frames through one frame late, as the contract says, or writes a
// fixed value.
class ScriptedFilter final : public NoiseFilter {
 public:
  // last_ starts as one frame of zeros, so without a fixed value the first frame out is silence.
  explicit ScriptedFilter(std::optional<float> fixed = std::nullopt) : fixed_(fixed), last_(kFilterFrame, 0.0f) {}
  void process_frame(const float* in, float* out) override {
    // Copied before out is written, so the frame survives even if in and out are the same buffer.
    std::vector<float> now(in, in + kFilterFrame);
    for (std::size_t i = 0; i < kFilterFrame; ++i) out[i] = fixed_ ? *fixed_ : last_[i];
    last_ = std::move(now);
  }

 private:
  // Being set is what selects the fixed mode, so 0 would count as a fixed value too.
  std::optional<float> fixed_;
  std::vector<float> last_;
};

TEST(Denoise, EmptyInputMakesNoFilter) {
  int made = 0;
  auto out = denoise_utterance_with({}, [&] {
    ++made;
    return std::make_unique<ScriptedFilter>();
  });
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(made, 0);
}

TEST(Denoise, LengthIsKeptAndOneFilterPerCall) {
  // At 48000 Hz, 160 samples become 480, one filter frame; 1, 159 and 16001 leave a partial frame
  // that must not change the length.
  for (std::size_t n : {1u, 7u, 159u, 160u, 16000u, 16001u}) {
    int made = 0;
    std::vector<std::int16_t> s(n, 1000);
    auto out = denoise_utterance_with(s, [&] {
      ++made;
      return std::make_unique<ScriptedFilter>();
    });
    EXPECT_EQ(out.size(), n);
    EXPECT_EQ(made, 1);
  }
  EXPECT_EQ(denoise_utterance(std::vector<std::int16_t>(1, 500)).size(), 1u);
  EXPECT_EQ(denoise_utterance(std::vector<std::int16_t>(16000, 500)).size(), 16000u);
}

TEST(Denoise, OneFrameLateFilterLinesUpWithTheInput) {
  auto speech = audio_test::fixture_samples("phrase_en.wav");
  auto out = denoise_utterance_with(speech, [] { return std::make_unique<ScriptedFilter>(); });
  ASSERT_EQ(out.size(), speech.size());
  // Only the 16 -> 48 -> 16 kHz round trip stands between them.
  auto trip = audio::resample_pcm16(audio::resample_pcm16(speech, 16000, 48000), 48000, 16000);
  // Exact equality holds only if the filter's frame of delay is taken out and the last frame of
  // speech still comes through.
  EXPECT_EQ(out, trip);
}

TEST(Denoise, OutOfRangeFilterOutputIsClamped) {
  for (float v : {40000.0f, -40000.0f}) {
    auto out = denoise_utterance_with(std::vector<std::int16_t>(3200, 1),
                                      [v] { return std::make_unique<ScriptedFilter>(v); });
    ASSERT_EQ(out.size(), 3200u);
    // The first and last 100 samples are left out, as resampling may not have settled at the
    // edges.
    for (std::size_t i = 100; i < 3100; ++i) ASSERT_EQ(out[i], v > 0 ? 32767 : -32768) << i;
    // A bare 16-bit wrap would turn 40000 into -25536; this covers the edges too.
    for (auto s : out) ASSERT_EQ(s > 0, v > 0);  // never wrapped to the other sign
  }
}

TEST(Denoise, SilenceStaysSilent) {
  auto out = denoise_utterance(std::vector<std::int16_t>(16000, 0));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 0; }));
}

TEST(Denoise, PlatformFilterIsOneFrameLate) {
  // A speech burst through the filter alone: its output matches the input
  // 480 samples later.
  auto speech = audio::resample_pcm16(audio_test::fixture_samples("phrase_en.wav"), 16000, 48000);
  // Cut to whole frames, because the loop below hands the filter a full frame at each step.
  speech.resize(speech.size() / kFilterFrame * kFilterFrame);
  auto filter = webrtc_noise_filter_new();
  std::vector<float> in(speech.begin(), speech.end()), out(in.size());
  // Frames go in order through one filter, which carries state from one to the next.
  for (std::size_t at = 0; at < in.size(); at += kFilterFrame) filter->process_frame(&in[at], &out[at]);
  double best = -1;
  int best_lag = -1;
  // The lag with the largest product sum is the filter's delay; the range is centred on 480, so an
  // error either way shows.
  for (int lag = 400; lag <= 560; ++lag) {
    double acc = 0;
    for (std::size_t i = 0; i + std::size_t(lag) < in.size(); ++i) acc += double(in[i]) * out[i + std::size_t(lag)];
    if (acc > best) best = acc, best_lag = lag;
  }
  EXPECT_NEAR(best_lag, int(kFilterFrame), 2);
}

// Mean power of the masked samples in dB, relative to a sample value of 1 and not to full scale.
// The mask must be at least as long as s. The small constant keeps the logarithm finite: an empty
// mask or pure silence gives -90.
double energy_db(const std::vector<std::int16_t>& s, const std::vector<bool>& mask) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (mask[i]) sum += double(s[i]) * s[i], ++n;
  return 10.0 * std::log10(sum / double(std::max<std::size_t>(n, 1)) + 1e-9);
}

TEST(Denoise, SpeechInWhiteNoiseAt10dB) {
  auto clean = audio_test::fixture_samples("one_phrase_en.wav");
  auto noise = audio_test::fixture_samples("noise.wav");
  ASSERT_GE(noise.size(), clean.size());

  // Speech: 20 ms frames of the clean signal above -40 dBFS; speech-free:
  // stretches where the clean signal is silent, past the first 250 ms
  // (while the suppressor learns the noise).
  std::vector<bool> speech(clean.size(), false), quiet(clean.size(), false);
  // A last partial frame stays out of both masks, as does a frame that is soft but not all zero.
  for (std::size_t f = 0; (f + 1) * 320 <= clean.size(); ++f) {
    double sum = 0;
    bool all_zero = true;
    for (std::size_t i = f * 320; i < (f + 1) * 320; ++i) sum += double(clean[i]) * clean[i], all_zero &= clean[i] == 0;
    // Subtracting about 90.3 dB turns the level into dBFS.
    double db = 10 * std::log10(sum / 320 + 1e-9) - 20 * std::log10(32768.0);
    for (std::size_t i = f * 320; i < (f + 1) * 320; ++i) {
      speech[i] = db > -40;
      quiet[i] = all_zero && i >= 4000;
    }
  }
  double speech_db = energy_db(clean, speech);
  std::vector<std::int16_t> noise_part(noise.begin(), noise.begin() + std::ptrdiff_t(clean.size()));
  std::vector<bool> all(clean.size(), true);
  // Scales the noise to 10 dB below the speech; dividing by 20 turns dB into an amplitude factor.
  // With speech at 60 and noise at 56, 60 - 10 - 56 = -6 gives about 0.5.
  double gain = std::pow(10.0, (speech_db - 10.0 - energy_db(noise_part, all)) / 20.0);
  std::vector<std::int16_t> noisy(clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i)
    noisy[i] = std::int16_t(std::clamp(clean[i] + gain * noise_part[i], -32768.0, 32767.0));

  auto out = denoise_utterance(noisy);
  ASSERT_EQ(out.size(), clean.size());

  // Only noise is present under this mask, so the difference is what the filter removed.
  double noise_drop = energy_db(noisy, quiet) - energy_db(out, quiet);
  EXPECT_GE(noise_drop, 10.0);
  // Guards against a filter that lowers the noise by lowering the speech with it.
  EXPECT_NEAR(energy_db(out, speech), speech_db, 3.0);

  double best = -1e300;
  int best_lag = 100;
  for (int lag = -50; lag <= 50; ++lag) {
    double acc = 0;
    // Leaving 50 samples at each end keeps i + lag inside out for lags from -50 to 50.
    for (std::size_t i = 50; i + 50 < clean.size(); ++i) acc += double(clean[i]) * out[std::size_t(int(i) + lag)];
    if (acc > best) best = acc, best_lag = lag;
  }
  EXPECT_LE(std::abs(best_lag), 2);
  RecordProperty("noise_drop_db", std::to_string(noise_drop));
}

}  // namespace
}  // namespace corvane::engine::denoise
