/*
 * Cuts a stream's samples into overlapping windows, runs the network on each and turns the
 * probabilities into a speech verdict. Each feed picks its rules once, judges the windows it
 * completes, then settles the verdict and the held count, from which the next feed picks its
 * rules.
 */
#include "engine/vad/silero_stream.hpp"

#include <algorithm>

namespace corvane::engine::vad {
namespace {

constexpr std::int64_t kShift = 512;
constexpr std::int64_t kMinSpeech = 16;       // samples: 0.001 s
constexpr std::int64_t kMinSilence = 16;      // samples: 0.001 s
constexpr std::int64_t kLongSpeech = 160000;  // samples held: 10 s
constexpr float kLongThreshold = 0.9f;
constexpr std::int64_t kLongMinSilence = 1600;  // samples: 0.1 s
// Before speech only the last two windows and the shortest speech stay held.
constexpr std::int64_t kHeldBefore = 2 * std::int64_t(kSileroInput) + kMinSpeech;

struct Rules {
  float threshold;
  std::int64_t min_silence;
};

// A feed keeps the rules it began with, even if `held` passes 160000 partway through.
Rules rules_now(const SileroStream& s) {
  if (s.held > kLongSpeech) return {kLongThreshold, kLongMinSilence};
  return {s.threshold, kMinSilence};
}

// One window's verdict.
bool judge(SileroStream& s, float p, const Rules& r) {
  // Advanced first, so a judged window's position is at least 512 and 0 can mean "none" in
  // `start_at` and `quiet_at`.
  s.position += kShift;
  const double quiet = std::max(double(r.threshold) - 0.15, 0.01);
  const bool above = p > r.threshold;
  if (above && s.quiet_at != 0) s.quiet_at = 0;
  if (above && s.start_at == 0) {
    s.start_at = s.position;
    return false;
  }
  if (above && !s.triggered) {
    if (s.position - s.start_at < kMinSpeech) return false;
    s.triggered = true;
    return true;
  }
  if (p < r.threshold && !s.triggered) {
    s.start_at = 0;
    s.quiet_at = 0;
    return false;
  }
  // Between the two limits (0.4 for a threshold of 0.5, where quiet is 0.35) speech goes on, but a
  // silence already begun keeps its start.
  if (double(p) > quiet && s.triggered) return true;
  if (p < r.threshold && s.triggered) {
    if (s.quiet_at == 0) s.quiet_at = s.position;
    // The first quiet window gives 0 here. Under the long rules three windows on give 1536, still
    // short of 1600.
    if (s.position - s.quiet_at < r.min_silence) return true;
    s.start_at = 0;
    s.quiet_at = 0;
    s.triggered = false;
    return false;
  }
  return false;
}

// After a feed that ran windows: the verdict, and what stays held.
void settle(SileroStream& s, bool any_speech, const Rules& r) {
  if (any_speech) {
    s.speaking = true;
    return;
  }
  // Cutting the count when speech ends takes it back below kLongSpeech, which restores the
  // stream's own threshold.
  s.held = s.speaking ? std::min(s.held, r.min_silence) : std::min(s.held, kHeldBefore);
  s.speaking = false;
}

}  // namespace

bool silero_stream_accept(const SileroWeights& w, SileroStream& s, std::span<const float> samples) {
  const Rules rules = rules_now(s);
  s.pending.insert(s.pending.end(), samples.begin(), samples.end());
  if (s.pending.size() < kSileroInput) return s.speaking;
  bool any = false;
  std::size_t at = 0;
  SileroState* state = &s.net;
  for (; at + kSileroInput <= s.pending.size(); at += kShift) {
    const float* window = s.pending.data() + at;
    float p = 0;
    silero_net_run(w, 1, &window, &state, &p);
    s.held += kShift;
    ++s.windows;
    if (judge(s, p, rules)) any = true;
    s.quiet = s.triggered || p > rules.threshold ? 0 : s.quiet + kShift;
    // Counted in whole windows: 16000 is reached at the 32nd (16384). Only the network's state is
    // cleared, not the verdict's.
    if (s.fresh_after > 0 && s.quiet >= s.fresh_after) {
      s.net = SileroState{};
      s.quiet = 0;
    }
  }
  // At least the last 64 samples stay, as the context of the next window.
  s.pending.erase(s.pending.begin(), s.pending.begin() + std::ptrdiff_t(at));
  settle(s, any, rules);
  return s.speaking;
}

}  // namespace corvane::engine::vad
