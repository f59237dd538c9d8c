// The synthesised keyboard clip and its keystrokes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/typing_sound/clip.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine::typing_sound {
namespace {

// Checks the synthesised typing clip and the single keystrokes it is built from. One clip is made
// on first use and kept in a function-local static, so the tests compare against the same
// reference without repeating the synthesis. Spans are half-open sample ranges, and times turn
// into sample indexes at 16000 per second. The keystroke tests use small buffers and generators
// with chosen states, which makes each result repeatable.
const TypingClip& clip_once() {
  static const TypingClip clip = typing_clip_synthesize(kClipSeed, kClipSeconds);
  return clip;
}

TEST(TypingClip, FortyFiveSecondsOfBurstsAtMinus28Dbfs) {
  const TypingClip& clip = clip_once();
  // 45 s at 16000 samples a second is 720000.
  ASSERT_EQ(clip.samples.size(), 720000u);
  ASSERT_GT(clip.spans.size(), 10u);
  std::uint64_t previous_end = 0;
  for (auto [first, end] : clip.spans) {
    EXPECT_LT(first, end);
    EXPECT_LE(end, clip.samples.size());
    // A span may begin exactly where the last one ended, because the end is exclusive.
    EXPECT_GE(first, previous_end) << "spans overlap or go back in time";
    previous_end = end;
  }
  // The first burst may not begin before sample 1920.
  EXPECT_GE(clip.spans.front().first, std::uint64_t(0.12 * 16000));
  const double rms = typing_spans_rms(clip.samples, clip.spans);
  EXPECT_NEAR(rms, kClipTargetRms, kClipTargetRms * 0.005);
  // Outside the bursts the clip is much quieter than inside.
  double outside = 0;
  std::uint64_t n = 0;
  std::uint64_t from = 0;
  for (auto [first, end] : clip.spans) {
    // Sums only the gaps before each span; what follows the last span is left out. The 16-bit
    // samples are divided by 32767 afterwards to match the scale of rms.
    for (std::uint64_t i = from; i < first; ++i, ++n) outside += double(clip.samples[i]) * clip.samples[i];
    from = end;
  }
  ASSERT_GT(n, 0u);
  EXPECT_LT(std::sqrt(outside / double(n)) / 32767.0, rms / 4);
}

TEST(TypingClip, SameSeedSameClipOtherSeedAnother) {
  const TypingClip again = typing_clip_synthesize(kClipSeed, kClipSeconds);
  EXPECT_EQ(again.samples, clip_once().samples);
  EXPECT_EQ(again.spans, clip_once().spans);
  const TypingClip other = typing_clip_synthesize(kClipSeed + 1, kClipSeconds);
  EXPECT_NE(other.samples, clip_once().samples);
}

TEST(TypingClip, ProcessClipIsSynthesisedOnceAndShared) {
  runtime::Runtime rt({.network_threads = 2, .blocking_threads = 2});
  // Both tasks are spawned before either is waited for, so the requests may overlap; equal
  // pointers then show that they got one clip.
  auto first = rt.spawn(typing_clip(rt));
  auto second = rt.spawn(typing_clip(rt));
  std::shared_ptr<const TypingClip> a = first.wait();
  std::shared_ptr<const TypingClip> b = second.wait();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(typing_clip_ready().get(), a.get());
  EXPECT_EQ(a->samples, clip_once().samples);
}

TEST(TypingKeystroke, DrawsGainPressReleaseDelayLevelReleaseInThatOrder) {
  for (KeyKind kind : {KeyKind::space, KeyKind::enter}) {
    std::vector<float> buffer(16000, 0.0f);
    std::vector<std::uint64_t> keys;
    TypingRng rng{42};
    typing_keystroke(16000, keys, buffer, 0.25, kind, 0.9, rng);

    std::vector<float> expected(16000, 0.0f);
    TypingRng r{42};
    // Each draw has its own statement because C++ leaves the evaluation order of operands open,
    // and swapped draws would change the result.
    const double u1 = r.uniform();
    const double u2 = r.uniform();
    // Box-Muller turns two uniform draws into a normal one, scaled to 2.2 dB. The floor of 1e-7
    // keeps the logarithm finite.
    const double db = std::sqrt(-2 * std::log(std::max(u1, 1e-7))) * std::cos(2 * M_PI * u2) * 2.2;
    const double a = 0.9 * (kind == KeyKind::enter ? 1.4 : 1.25) * std::pow(10.0, db / 20);
    typing_key_click(expected, kind, true, 4000, a, r);
    // The release follows 0.09 to 0.16 s after the press, that is 1440 to 2560 samples.
    const auto delay = std::uint64_t((0.09 + 0.07 * r.uniform()) * 16000);
    const double level = a * (0.25 + 0.15 * r.uniform());
    typing_key_click(expected, kind, false, 4000 + delay, level, r);

    EXPECT_EQ(buffer, expected);
    // Equal states reveal a draw too many or too few even where the sound is the same.
    EXPECT_EQ(rng.state, r.state);
    EXPECT_EQ(keys, std::vector<std::uint64_t>{4000});
  }
}

TEST(TypingKeystroke, ReleasePastTheEndRecordsTheKeyAndWritesNothingBeyond) {
  std::vector<float> storage(2000, 0.0f);
  std::span<float> buffer(storage.data(), 1000);  // the rest is a guard
  std::vector<std::uint64_t> keys;
  TypingRng rng{7};
  // The press lands at sample 900, and the release at least 1440 samples later, beyond the 1000
  // the span covers.
  typing_keystroke(16000, keys, buffer, 900.0 / 16000, KeyKind::space, 1.0, rng);
  EXPECT_EQ(keys, std::vector<std::uint64_t>{900});
  for (std::size_t i = 1000; i < storage.size(); ++i) ASSERT_EQ(storage[i], 0.0f) << i;
  bool wrote = false;
  for (std::size_t i = 900; i < 1000; ++i) wrote |= storage[i] != 0.0f;
  EXPECT_TRUE(wrote);
  // Wholly past the end, and at a negative time: still recorded, clamped.
  typing_keystroke(16000, keys, buffer, 5.0, KeyKind::enter, 1.0, rng);
  typing_keystroke(16000, keys, buffer, -1.0, KeyKind::enter, 1.0, rng);
  // 5 s is recorded as 80000 though the buffer ends at 1000; -1 s becomes 0.
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{900, 80000, 0}));
  for (std::size_t i = 1000; i < storage.size(); ++i) ASSERT_EQ(storage[i], 0.0f) << i;
}

TEST(TypingKeystroke, SameStateSameBufferAndZeroDrawNeverReachesLogOfZero) {
  auto run = [](std::uint64_t seed) {
    std::vector<float> buffer(8000, 0.0f);
    std::vector<std::uint64_t> keys;
    TypingRng rng{seed};
    typing_keystroke(16000, keys, buffer, 0.01, KeyKind::space, 1.0, rng);
    typing_keystroke(16000, keys, buffer, 0.2, KeyKind::enter, 1.0, rng);
    return buffer;
  };
  EXPECT_EQ(run(99), run(99));
  // This state makes the first output 0, so u1 = 0.
  const std::uint64_t zero_first = 0 - 0x9E3779B97F4A7C15ULL;
  TypingRng probe{zero_first};
  EXPECT_EQ(probe.uniform(), 0.0);
  // With u1 = 0 the floor gives sqrt(-2 * ln(1e-7)), about 5.68, so the gain stays within 12.5 dB
  // either way.
  const auto buffer = run(zero_first);
  bool any = false;
  for (float v : buffer) {
    ASSERT_TRUE(std::isfinite(v));
    any |= v != 0.0f;
  }
  EXPECT_TRUE(any);
}

}  // namespace
}  // namespace corvane::engine::typing_sound
