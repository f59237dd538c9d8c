// The resampler against a plain transcription of its definition (one output
// at a time, every tap's weight computed from the table), over random
// signals, rate pairs and chunkings: the fast paths must give the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio/resampler.hpp"

namespace corvane::engine::audio {
namespace {

// The definition, kept deliberately simple.
struct PlainResampler {
  std::uint32_t in, out;
  // The step is the distance in input samples between two outputs. The scale drops below 1 only
  // when the rate goes down, and then stretches the kernel over more input.
  double step, scale;
  std::uint64_t hw;
  std::vector<float> pending;
  // Counted in samples from the start of pending, so it must move whenever samples are dropped
  // from the front.
  double position = 0;

  PlainResampler(std::uint32_t a, std::uint32_t b) {
    in = a == 0 ? 1 : a;
    out = b == 0 ? 1 : b;
    step = double(in) / double(out);
    scale = std::min(double(out) / double(in), 1.0);
    // 8000 to 16000 gives 24 samples on each side; 16000 to 8000 has scale 0.5 and gives 48.
    hw = std::uint64_t(std::ceil(24.0 / scale));
    // The leading zeros give the first outputs something to read on their left side.
    pending.assign(hw, 0.0f);
  }

  // Appends the chunk, emits outputs as long as the right half of the window is filled, then drops
  // input that no later output needs. What remains in pending and position carries over to the
  // next call.
  std::vector<std::int16_t> process(const std::vector<std::int16_t>& chunk) {
    if (in == out) return chunk;
    for (auto s : chunk) pending.push_back(float(s));
    const auto& table = resampler_kernel_table();
    std::vector<std::int16_t> res;
    for (;;) {
      std::uint64_t center = std::uint64_t(std::floor(position));
      // With 34 pending samples and a half width of 24, centres 0 to 9 pass; at a step of 0.5 that
      // is 20 outputs.
      if (center + hw >= pending.size()) break;
      // Signed arithmetic is needed here: near the start, centre minus half width is negative
      // before it is raised to 0.
      std::int64_t first = std::max<std::int64_t>(std::int64_t(center) - std::int64_t(hw) + 1, 0);
      std::int64_t last = std::min<std::int64_t>(std::int64_t(center + hw), std::int64_t(pending.size()) - 1);
      float acc = 0, wsum = 0;
      for (std::int64_t i = first; i <= last; ++i) {
        // The table holds 128 entries per unit of scaled distance, so this is a fractional table
        // index.
        double d = std::fabs(position - double(i)) * scale * 128.0;
        std::uint64_t k = std::uint64_t(std::floor(d));
        float w = 0;
        // Interpolates linearly between two neighbouring entries. Past the end of the table the
        // weight stays 0, which also keeps k + 1 in bounds.
        if (k + 1 < table.size()) w = table[k] + (table[k + 1] - table[k]) * float(d - double(k));
        // Summed in float from the lowest index up. Float addition depends on order, and the
        // results are compared bit for bit.
        acc = acc + w * pending[std::size_t(i)];
        wsum = wsum + w;
      }
      // Dividing by the weight sum keeps a constant input constant. A sum close to zero is not
      // used as a divisor.
      float y = std::fabs(wsum) > 1e-6f ? acc / wsum : acc;
      float r = std::round(y);
      // Clamping comes before the conversion, because a float outside the int16 range has no
      // defined result there.
      r = std::min(32767.0f, std::max(-32768.0f, r));
      res.push_back(std::int16_t(r));
      position = position + step;
    }
    std::uint64_t center = std::uint64_t(std::floor(position));
    if (center > hw) {
      // Keeps half-width samples before the centre. Position is lowered by the same amount, so it
      // still points at the same sample.
      std::uint64_t drop = center - hw;
      pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(std::min<std::uint64_t>(drop, pending.size())));
      position -= double(drop);
    }
    return res;
  }
};

// The tone and noise together reach 42000, beyond the int16 range, so the clamp is needed before
// the cast.
std::vector<std::int16_t> random_signal(std::mt19937& rng, std::size_t n) {
  // Noise plus a loud tone, so that both small and clamped values occur.
  std::uniform_int_distribution<int> noise(-12000, 12000);
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    double tone = 30000.0 * std::sin(double(i) * 0.031);
    s[i] = std::int16_t(std::clamp(tone + noise(rng), -32768.0, 32767.0));
  }
  return s;
}

// Cycles through the sizes until the signal is used up, cutting the last chunk short. A size of 0
// passes an empty chunk, so a list needs at least one other size or the loop would not end.
std::vector<std::int16_t> feed(AudioResampler& r, const std::vector<std::int16_t>& s,
                               const std::vector<std::size_t>& sizes) {
  std::vector<std::int16_t> out;
  std::size_t at = 0, k = 0;
  while (at < s.size()) {
    std::size_t n = std::min(sizes[k++ % sizes.size()], s.size() - at);
    std::vector<std::int16_t> chunk(s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + n));
    auto got = resampler_process(r, chunk);
    out.insert(out.end(), got.begin(), got.end());
    at += n;
  }
  return out;
}

struct RatePair {
  std::uint32_t in, out;
};

class ResamplerBits : public ::testing::TestWithParam<RatePair> {};

// Unlike feed, this also flushes, by pushing a half width of zeros through the plain version; the
// test calls resampler_flush for the other side.
std::vector<std::int16_t> feed_plain(PlainResampler& r, const std::vector<std::int16_t>& s,
                                     const std::vector<std::size_t>& sizes) {
  std::vector<std::int16_t> out;
  std::size_t at = 0, k = 0;
  while (at < s.size()) {
    std::size_t n = std::min(sizes[k++ % sizes.size()], s.size() - at);
    auto got = r.process({s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + n)});
    out.insert(out.end(), got.begin(), got.end());
    at += n;
  }
  auto tail = r.process(std::vector<std::int16_t>(r.hw, 0));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

const std::vector<std::vector<std::size_t>> kChunkings{
    {9000}, {1}, {160}, {320}, {441}, {17, 3, 999, 0, 64}, {2, 5000}, {333, 1, 160, 0, 2048, 7}};

TEST_P(ResamplerBits, SameBitsAsThePlainDefinition) {
  const auto [a, b] = GetParam();
  // The seed comes from the rates, so a failing pair repeats with the same signal.
  std::mt19937 rng(a * 7 + b);
  auto signal = random_signal(rng, 9000);
  for (const auto& sizes : kChunkings) {
    PlainResampler plain(a, b);
    auto want = feed_plain(plain, signal, sizes);
    AudioResampler r = resampler_new(a, b);
    auto got = feed(r, signal, sizes);
    auto tail = resampler_flush(r);
    got.insert(got.end(), tail.begin(), tail.end());
    ASSERT_EQ(got, want) << a << " -> " << b << " chunk " << sizes[0];
    // Comparing the state as well catches a difference that has not yet reached the output.
    EXPECT_EQ(r.position, plain.position);
    EXPECT_EQ(r.pending, plain.pending);
  }
}

TEST(Resampler, SameOutputWhateverTheChunksWhenTheStepIsABinaryFraction) {
  // Read positions are exact for these steps, so the chunking cannot show.
  for (auto [a, b] : {std::pair{8000u, 16000u}, std::pair{16000u, 8000u}, std::pair{24000u, 16000u}}) {
    std::mt19937 rng(a + b);
    auto signal = random_signal(rng, 7000);
    std::vector<std::int16_t> first;
    for (const auto& sizes : kChunkings) {
      AudioResampler r = resampler_new(a, b);
      auto got = feed(r, signal, sizes);
      // The first chunking is one piece of up to 9000, so the whole 7000-sample signal in a single
      // call is the reference.
      if (first.empty()) first = got;
      ASSERT_EQ(got, first) << a << " -> " << b << " chunk " << sizes[0];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerBits,
                         ::testing::Values(RatePair{8000, 16000}, RatePair{16000, 8000}, RatePair{16000, 48000},
                                           RatePair{48000, 16000}, RatePair{22050, 16000}, RatePair{24000, 16000},
                                           RatePair{44100, 16000}, RatePair{16000, 16001}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names.
                           return std::to_string(info.param.in) + "_to_" + std::to_string(info.param.out);
                         });

TEST(Resampler, KernelTableShape) {
  const auto& t = resampler_kernel_table();
  // 24 × 128 is 3072, the entry at the kernel's edge; one more lets interpolation read its right
  // neighbour.
  ASSERT_EQ(t.size(), 3074u);
  EXPECT_FLOAT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[3072], 0.0f);
  EXPECT_EQ(t[3073], 0.0f);
  // sinc(0.9 x) has its first zero at x = 1/0.9.
  EXPECT_GT(t[128], 0.0f);
  EXPECT_LT(t[256], 0.0f);
  // Entry 142 lies at 142 / 128 = 1.109, next to the zero at 1.111.
  EXPECT_NEAR(t[142], 0.0f, 0.02f);
}

TEST(Resampler, CreationFieldsAndZeroRates) {
  AudioResampler up = resampler_new(8000, 16000);
  EXPECT_EQ(up.half_width, 24u);
  EXPECT_EQ(up.pending.size(), 24u);
  EXPECT_DOUBLE_EQ(up.step, 0.5);
  AudioResampler down = resampler_new(16000, 8000);
  EXPECT_EQ(down.half_width, 48u);
  EXPECT_DOUBLE_EQ(down.scale, 0.5);
  AudioResampler zero = resampler_new(0, 0);
  EXPECT_EQ(zero.input_rate, 1u);
  EXPECT_EQ(zero.output_rate, 1u);
  AudioResampler z2 = resampler_new(0, 2);
  EXPECT_EQ(z2.input_rate, 1u);
  // The zero rate counts as 1, so 1 to 2 doubles the 10 samples.
  EXPECT_EQ(resampler_process(z2, std::vector<std::int16_t>(10, 100)).size(), 20u);
}

TEST(Resampler, EqualRatesCopyEveryChunkAndKeepTheState) {
  AudioResampler r = resampler_new(16000, 16000);
  std::vector<std::int16_t> chunk{1, -2, 32767, -32768, 5};
  EXPECT_EQ(resampler_process(r, chunk), chunk);
  EXPECT_TRUE(resampler_process(r, {}).empty());
  // Only the initial zeros are there: the equal-rate path never touches the buffer.
  EXPECT_EQ(r.pending.size(), r.half_width);
  EXPECT_EQ(r.position, 0.0);
}

TEST(Resampler, TenSamplesUpsampledGiveTwentyQuietOnes) {
  AudioResampler r = resampler_new(8000, 16000);
  auto out = resampler_process(r, std::vector<std::int16_t>(10, 1000));
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(r.position, 10.0);
  // 24 leading zeros plus 10 samples. The centre, 10, has not passed the half width, so dropping
  // has not begun.
  EXPECT_EQ(r.pending.size(), 34u);  // nothing dropped
  // Read positions 0 … 9.5 sit in the leading zeros: well below the input.
  for (auto s : out) EXPECT_LT(std::abs(s), 1000);
}

TEST(Resampler, EmptyChunkChangesNothing) {
  AudioResampler r = resampler_new(8000, 16000);
  (void)resampler_process(r, std::vector<std::int16_t>(500, 7));
  auto pending = r.pending;
  double pos = r.position;
  EXPECT_TRUE(resampler_process(r, {}).empty());
  EXPECT_EQ(r.pending, pending);
  EXPECT_EQ(r.position, pos);
}

TEST(Resampler, ConstantComesOutAsTheSameConstant) {
  for (auto [a, b] : {RatePair{8000, 16000}, RatePair{16000, 8000}, RatePair{44100, 16000}}) {
    AudioResampler r = resampler_new(a, b);
    auto out = resampler_process(r, std::vector<std::int16_t>(4000, -1234));
    ASSERT_GT(out.size(), 400u);
    // The first outputs still mix in leading zeros. At 8000 to 16000 the window is clear of them
    // from centre 47, which is output 94, so skipping 200 leaves a margin.
    for (std::size_t i = 200; i < out.size(); ++i) ASSERT_EQ(out[i], -1234) << a << "->" << b << " at " << i;
  }
}

TEST(Resampler, FullScaleSquareWaveIsClampedNeverWrapped) {
  std::vector<std::int16_t> square(4000);
  // The level flips every 40 samples. The smoothed edges overshoot full scale, which brings the
  // clamp into play.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 40) % 2 ? 32767 : -32768;
  AudioResampler r = resampler_new(8000, 16000);
  auto out = resampler_process(r, square);
  bool hit_top = false, hit_bottom = false;
  for (std::size_t i = 1; i < out.size(); ++i) {
    // A wrap would jump by more than the full range between neighbours.
    ASSERT_LT(std::abs(int(out[i]) - int(out[i - 1])), 40000);
    hit_top = hit_top || out[i] == 32767;
    hit_bottom = hit_bottom || out[i] == -32768;
  }
  EXPECT_TRUE(hit_top);
  EXPECT_TRUE(hit_bottom);
}

TEST(Resampler, CountsOverAStreamAndTheFlush) {
  AudioResampler r = resampler_new(8000, 16000);
  EXPECT_EQ(resampler_process(r, std::vector<std::int16_t>(1000, 3)).size(), 2000u);
  // The flush adds 24 zeros, and a step of 0.5 turns them into 48 outputs. Below, 48 zeros at a
  // step of 2 give 24.
  EXPECT_EQ(resampler_flush(r).size(), 48u);
  // Still usable afterwards.
  EXPECT_EQ(resampler_process(r, std::vector<std::int16_t>(100, 3)).size(), 200u);

  AudioResampler d = resampler_new(16000, 8000);
  std::size_t total = 0;
  for (int i = 0; i < 50; ++i) total += resampler_process(d, std::vector<std::int16_t>(320, 3)).size();
  EXPECT_NEAR(double(total), 8000.0, 1.0);
  EXPECT_EQ(resampler_flush(d).size(), 24u);
}

TEST(Resampler, StateStaysBoundedOverALongStream) {
  AudioResampler r = resampler_new(16000, 8000);
  for (int i = 0; i < 500; ++i) (void)resampler_process(r, std::vector<std::int16_t>(320, 1));
  // Each call drops everything more than a half width before the centre, so the whole part of
  // position settles at exactly that value.
  EXPECT_EQ(std::uint64_t(std::floor(r.position)), r.half_width);
  // The loop stops once centre plus half width reaches the buffer's end. With the centre at one
  // half width, about two remain, however many of the 160000 samples have passed.
  EXPECT_LE(r.pending.size(), 2 * r.half_width + 2);
}

}  // namespace
}  // namespace corvane::engine::audio
