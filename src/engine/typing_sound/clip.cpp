/*
 * Synthesises a keyboard-typing sound from a seed and keeps one shared copy of it for the process.
 * A layout loop places bursts of keys on a time line, each key adds a press and a release of
 * filtered noise to a float buffer, and a finishing stage then filters, levels and quantises the
 * whole clip. All randomness comes from one generator passed by reference, so the number and order
 * of draws are part of the result: one added, dropped or swapped draw changes everything after it.
 * The clip is made through a once cell, which can be filled early in the background or read
 * without waiting.
 */
#include "engine/typing_sound/clip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "runtime/once_cell.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine::typing_sound {

namespace {

// The slowest decay drawn for a click is 7 ms, so after 45 ms its envelope is near e^-6.4, about
// 0.0016, and the cut leaves hardly any step.
constexpr std::size_t kClickSamples = 720;  // 45 ms

// A second-order section in direct form I, starting from zero state.
struct Biquad {
  // These defaults pass the input through unchanged. There is no a0 because `normalised` divides
  // it out of the other five.
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  // The last two inputs and outputs. They tie an instance to one signal, so each click builds its
  // own filters.
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  // The older value must move to x2 and y2 before x1 and y1 are overwritten, or both delays would
  // hold the same sample.
  double run(double x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

  static Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    Biquad f;
    f.b0 = b0 / a0;
    f.b1 = b1 / a0;
    f.b2 = b2 / a0;
    f.a1 = a1 / a0;
    f.a2 = a2 / a0;
    return f;
  }
  // Band-pass with a constant 0 dB peak gain.
  static Biquad band_pass(double rate, double centre, double q) {
    const double w0 = 2 * std::numbers::pi * centre / rate;
    const double alpha = std::sin(w0) / (2 * q);
    return normalised(alpha, 0, -alpha, 1 + alpha, -2 * std::cos(w0), 1 - alpha);
  }
  // Gain is 1 at zero frequency: the b terms add up to 2(1 - c), and so does the denominator 1 +
  // alpha - 2c + 1 - alpha.
  static Biquad low_pass(double rate, double corner, double q) {
    const double w0 = 2 * std::numbers::pi * corner / rate;
    const double alpha = std::sin(w0) / (2 * q);
    const double c = std::cos(w0);
    return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
  }
};

// Seconds × rate as a sample index: negative (or not a number) is 0, too
// large is the largest index.
std::uint64_t to_index(double x) {
  // Written as a negated test because every comparison with NaN is false, so NaN lands here too.
  if (!(x > 0)) return 0;
  // The constant is 2^64. Converting a double this large to a 64-bit integer is undefined, so it
  // is caught before the cast.
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// About ±2.2 dB around 1.
double random_gain(TypingRng& rng) { return std::pow(10.0, rng.normal() * 2.2 / 20.0); }

// The time between two keys of a word.
double key_gap(TypingRng& rng) { return std::clamp(0.135 * std::exp(0.33 * rng.normal()), 0.065, 0.42); }

// Press and release of one key; the release follows the press by
// `release_base` + 0.07 u seconds. Returns the press's start sample.
std::uint64_t stroke(std::uint32_t rate, std::span<float> buffer, double seconds, KeyKind kind, double level,
                     double release_base, TypingRng& rng) {
  const double amplitude = level * random_gain(rng);
  const std::uint64_t start = to_index(seconds * rate);
  typing_key_click(buffer, kind, true, start, amplitude, rng);
  // Drawn after the press click has used its own numbers. With a base of 0.06 the release comes 60
  // to 130 ms after the press.
  const std::uint64_t delay = to_index((release_base + 0.07 * rng.uniform()) * rate);
  const double release_amplitude = amplitude * (0.25 + 0.15 * rng.uniform());
  // The sum saturates instead of wrapping, since a wrapped index would put the release near the
  // start of the buffer.
  const std::uint64_t release = start > std::numeric_limits<std::uint64_t>::max() - delay
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : start + delay;
  typing_key_click(buffer, kind, false, release, release_amplitude, rng);
  return start;
}

// Measures loudness only inside the spans but scales every sample, so the silence between bursts
// doesn't affect the gain. Spans must lie within `x`; the loop has no bounds check.
void scale_to_target(std::vector<double>& x, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans) {
  double sum = 0;
  std::uint64_t length = 0;
  for (auto [a, b] : spans) {
    for (std::uint64_t i = a; i < b; ++i) sum += x[i] * x[i];
    length += b - a;
  }
  // The floor keeps the division finite when the spans are silent or there are none.
  const double rms = std::max(std::sqrt(sum / double(length == 0 ? 1 : length)), 0.000000001);
  const double k = kClipTargetRms / rms;
  for (double& v : x) v *= k;
}

// Leaves values up to 0.15 alone and bends larger ones towards a ceiling of 0.3, with no jump in
// value or slope at the knee. An input of 0.3 gives 0.15 + 0.15 tanh(1), about 0.264.
double soft_clip(double x) {
  const double a = std::fabs(x);
  if (a <= 0.15) return x;
  return std::copysign(0.15 + 0.15 * std::tanh((a - 0.15) / 0.15), x);
}

// Limits the background start to one; the cell below separately limits the synthesis itself to
// one.
std::once_flag g_warm_once;
runtime::OnceCell<std::shared_ptr<const TypingClip>>& clip_cell() {
  static runtime::OnceCell<std::shared_ptr<const TypingClip>> cell;
  return cell;
}

}  // namespace

std::uint64_t TypingRng::next() {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The largest result is 16777215/16777216, so 1 is never returned and scaled draws stay below
// their upper end.
double TypingRng::uniform() { return double(next() >> 40) / 16777216.0; }

// The two draws are separate statements because the order of calls inside one expression isn't
// fixed. The floor of 1e-7 also bounds the result to about ±5.7.
double TypingRng::normal() {
  const double u1 = uniform();
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(std::max(u1, 0.0000001))) * std::cos(2 * std::numbers::pi * u2);
}

// Shapes white noise with an envelope and sums 5% of it dry, a higher band and a lower band
// weighted by `k`. It adds to the buffer, so overlapping clicks mix.
void typing_key_click(std::span<float> buffer, KeyKind kind, bool press, std::uint64_t start, double amplitude,
                      TypingRng& rng) {
  double f1 = 0, q1 = 0, f2 = 0, q2 = 0, decay = 0, k = 0;
  switch (kind) {
    case KeyKind::normal:
      // Each kind makes six draws in the same order, so the kind alone doesn't shift the random
      // sequence.
      f1 = 1600 + 1100 * rng.uniform();
      q1 = 3 + 3 * rng.uniform();
      f2 = 350 + 350 * rng.uniform();
      q2 = 1.5 + 1.5 * rng.uniform();
      decay = 0.0025 + 0.0015 * rng.uniform();
      k = 0.7 + 0.5 * rng.uniform();
      break;
    case KeyKind::space:
      f1 = 1100 + 600 * rng.uniform();
      q1 = 2 + 2 * rng.uniform();
      f2 = 170 + 110 * rng.uniform();
      q2 = 1.5 + rng.uniform();
      decay = 0.005 + 0.002 * rng.uniform();
      k = 1.8 + 0.8 * rng.uniform();
      break;
    case KeyKind::enter:
      f1 = 1300 + 700 * rng.uniform();
      q1 = 2.5 + 1.5 * rng.uniform();
      f2 = 220 + 130 * rng.uniform();
      q2 = 1.5 + rng.uniform();
      decay = 0.004 + 0.002 * rng.uniform();
      k = 1.4 + 0.6 * rng.uniform();
      break;
  }
  double second = 0;  // level of the delayed transient (press only)
  std::uint64_t delay = 0;
  if (press) {
    second = 0.4 + 0.45 * rng.uniform();
    // 1.2 to 3.5 ms, which is 19 to 55 samples. A release skips both of these draws.
    delay = to_index(double(kClipRate) * (0.0012 + 0.0023 * rng.uniform()));
  } else {
    // A release is the same click made brighter, shorter and with less body.
    f1 *= 1.2;
    decay *= 0.6;
    k *= 0.3;
  }
  Biquad bp1 = Biquad::band_pass(kClipRate, f1, q1);
  Biquad bp2 = Biquad::band_pass(kClipRate, f2, q2);
  // The second factor rises from 0 with a 0.8 ms time constant, so a click begins without a step.
  auto envelope = [decay](std::uint64_t i) {
    const double s = double(i) / kClipRate;
    return std::exp(-s / decay) * (1 - std::exp(-s / 0.0008));
  };
  const std::uint64_t size = buffer.size();
  for (std::uint64_t i = 0; i < kClickSamples; ++i) {
    // Comparing with `size - start` avoids overflow in `start + i`. Leaving early also skips the
    // remaining noise draws.
    if (start >= size || i >= size - start) break;
    double e = envelope(i);
    if (press && i >= delay) e += second * envelope(i - delay);
    const double v = (2 * rng.uniform() - 1) * e;
    buffer[start + i] += float(amplitude * (0.05 * v + bp1.run(v) + k * bp2.run(v)));
  }
}

void typing_keystroke(std::uint32_t sample_rate, std::vector<std::uint64_t>& keys, std::span<float> buffer,
                      double seconds, KeyKind kind, double loudness, TypingRng& rng) {
  const double factor = kind == KeyKind::enter ? 1.4 : 1.25;
  keys.push_back(stroke(sample_rate, buffer, seconds, kind, loudness * factor, 0.09, rng));
}

TypingClip typing_clip_synthesize(std::uint64_t seed, double seconds) {
  TypingRng rng{seed};
  const std::size_t length = to_index(double(kClipRate) * seconds);
  std::vector<float> buffer(length, 0.0f);
  std::span<float> out(buffer);
  std::vector<std::uint64_t> keys;
  TypingClip clip;
  // No key starts in the last 1.5 s, which leaves room for a closing enter and its release. A clip
  // too short for this gets silence and no spans.
  const double limit = seconds - 1.5;
  double t = 0.12;
  while (t < limit) {
    const double t0 = t;
    const double u1 = rng.uniform();
    const double u2 = rng.uniform();
    // One to four words, with few more likely because two draws are multiplied: 0.5 and 0.5 give
    // floor(1) + 1 = 2.
    const int words = int(std::floor(4 * u1 * u2)) + 1;
    const double loud = 0.85 + 0.3 * rng.uniform();
    double last = t0;
    for (int w = 0; w < words; ++w) {
      const std::uint64_t count = rng.next() % 7 + 2;
      for (std::uint64_t key = 0; key < count && t < limit; ++key) {
        keys.push_back(stroke(kClipRate, out, t, KeyKind::normal, loud, 0.06, rng));
        last = t;
        t += key_gap(rng);
        if (rng.uniform() < 0.05) t += 0.15 + 0.25 * rng.uniform();
      }
      if (w + 1 < words && t < limit) {
        typing_keystroke(kClipRate, keys, out, t, KeyKind::space, loud, rng);
        last = t;
        t += 1.1 * key_gap(rng);
      }
    }
    // The draw stands first so that it is made even when the time limit has been passed.
    if (rng.uniform() < 0.4 && t < limit) {
      const double at = t + 0.08 + 0.17 * rng.uniform();
      typing_keystroke(kClipRate, keys, out, at, KeyKind::enter, loud, rng);
      last = at;
    }
    // A span runs from the first press to 0.2 s after the last one. The cap at `length` keeps it
    // valid for `scale_to_target`.
    clip.spans.emplace_back(to_index(kClipRate * t0), std::min<std::uint64_t>(to_index(kClipRate * (last + 0.2)), length));
    // Counted from the last press, so the next burst starts at least 0.45 s after it and spans
    // can't overlap.
    t = last + 0.45 + 1.15 * rng.uniform();
  }

  // Finishing, in double precision over the whole clip.
  std::vector<double> x(buffer.begin(), buffer.end());
  // The b coefficients sum to about zero, so a constant offset is removed before loudness is
  // measured.
  Biquad high;
  high.b0 = 0.96454513;
  high.b1 = -1.9290903;
  high.b2 = 0.96454513;
  high.a1 = -1.9278328;
  high.a2 = 0.93034774;
  for (double& v : x) v = high.run(v);
  // Clipping lowers the loudness just set, so scaling and clipping are repeated to bring both
  // closer to their goals.
  for (int pass = 0; pass < 3; ++pass) {
    scale_to_target(x, clip.spans);
    for (double& v : x) v = soft_clip(v);
  }
  // Two sections with these Q values form one fourth-order Butterworth low-pass, which also
  // softens the overtones that clipping added.
  Biquad low1 = Biquad::low_pass(kClipRate, 3100, 0.5412);
  Biquad low2 = Biquad::low_pass(kClipRate, 3100, 1.3066);
  for (double& v : x) v = low2.run(low1.run(v));
  // The low-pass took energy away, so the level is set once more, this time with no clipping after
  // it.
  scale_to_target(x, clip.spans);
  clip.samples.resize(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Clamped before the cast, because converting an out-of-range double is undefined.
    clip.samples[i] = std::int16_t(std::clamp(std::round(x[i] * 32767.0), -32768.0, 32767.0));
  }
  return clip;
}

boost::asio::awaitable<std::shared_ptr<const TypingClip>> typing_clip(runtime::Runtime& rt) {
  runtime::Runtime* r = &rt;
  // Awaitables bound to names before they are awaited (g++ 12 frees a
  // temporary awaited inside a declaration twice).
  auto get = clip_cell().get_or_init([r]() -> boost::asio::awaitable<std::shared_ptr<const TypingClip>> {
    // The synthesis is pure computation, so it runs on the blocking pool instead of holding up a
    // thread that serves coroutines.
    auto job = r->spawn_blocking(
        [] { return std::make_shared<const TypingClip>(typing_clip_synthesize(kClipSeed, kClipSeconds)); });
    std::shared_ptr<const TypingClip> made = co_await std::move(job);
    co_return made;
  });
  std::shared_ptr<const TypingClip> clip = co_await std::move(get);
  co_return clip;
}

void typing_clip_warm(runtime::Runtime& rt) {
  std::call_once(g_warm_once, [&rt] {
    // The runtime is passed as a parameter because a coroutine keeps its parameters in its frame,
    // while captures would die with this temporary lambda.
    auto handle = rt.spawn([](runtime::Runtime* r) -> boost::asio::awaitable<void> {
      (void)co_await typing_clip(*r);
    }(&rt));
    handle.detach();
  });
}

// Neither waits nor starts the synthesis; null means it hasn't finished.
std::shared_ptr<const TypingClip> typing_clip_ready() {
  auto v = clip_cell().get();
  return v ? *v : nullptr;
}

double typing_spans_rms(std::span<const std::int16_t> samples,
                        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans) {
  double sum = 0;
  std::uint64_t length = 0;
  for (auto [a, b] : spans) {
    for (std::uint64_t i = a; i < b && i < samples.size(); ++i) {
      // Divides by the same 32767 that the synthesis multiplied by.
      const double v = samples[i] / 32767.0;
      sum += v * v;
    }
    length += b - a;
  }
  return length == 0 ? 0.0 : std::sqrt(sum / double(length));
}

}  // namespace corvane::engine::typing_sound
