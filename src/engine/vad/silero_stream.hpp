#pragma once
// One call's Silero detector on the shared network: the call's samples cut
// into windows, the network's state, and the speech verdict.
//
// Windows: 576 samples (the network's 64 of context and 512 new), one every
// 512 samples, the first once 576 have come. The verdict, per window of
// probability p against the threshold T (N = max(T - 0.15, 0.01)):
// - not speaking: speech starts at the second window in a row above T;
// - speaking: a window above N goes on; the first one at or below it is
//   still speech and starts the silence, a window above T forgets it, and
//   a later one at or below N ends the speech (16 samples of silence: one
//   window on);
// - once more than 10 s are held, T is 0.9 and the silence must be 1600
//   samples (four windows on), until the speech ends.
// These are the rules of the detector the calls had before, kept so that
// every call hears what it heard then; a feed that completes no window
// keeps the verdict, one that completes several speaks if any of them did.
// With `fresh_after` set, the network's recurrent state starts afresh once
// that many samples of windows have gone by with no speech: what it keeps
// of a long stretch without speech (a loud tone above all, but silence and
// line noise too) only slows it down at the next word (a ±9000 square wave
// of 6 s left it deaf to a sentence at normal level that followed it).
// Calls set it (1 s); without it the stream is the library detector's twin.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/vad/silero_net.hpp"

namespace corvane::engine::vad {

struct SileroStream {
  float threshold = 0.5f;
  std::vector<float> pending;  // samples of the next window (fewer than 576)
  SileroState net;
  std::uint64_t windows = 0;  // windows run
  bool speaking = false;      // the verdict after the last feed

  // The verdict's own state, in samples.
  bool triggered = false;
  std::int64_t position = 0;  // samples judged (512 per window)
  std::int64_t start_at = 0;  // the window above T that may start speech; 0 none
  std::int64_t quiet_at = 0;  // the first quiet window while speaking; 0 none
  std::int64_t held = 0;      // samples of the speech so far, and the few before it
  std::int64_t quiet = 0;     // samples of the windows since the last one above T, outside speech
  std::int64_t fresh_after = 0;  // samples; 0: never
};

// The calls' `fresh_after`: 1 s.
inline constexpr std::int64_t kSileroFreshAfter = 16000;

// Feeds samples to the stream, runs the windows they complete, and returns
// the verdict.
bool silero_stream_accept(const SileroWeights& w, SileroStream& s, std::span<const float> samples);

}  // namespace corvane::engine::vad
