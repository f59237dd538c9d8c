#pragma once
// The Silero v5 network's forward pass at 16 kHz, on shared weights: a
// window of 576 samples (64 of context, 512 new) and a stream's recurrent
// state in, the probability that the window holds speech out. Several
// streams' windows go through in one pass, each with its own state.
#include <array>
#include <cstddef>

#include "engine/vad/silero_weights.hpp"

namespace corvane::engine::vad {

// A stream's recurrent state; zero at its start.
struct SileroState {
  std::array<float, kSileroHidden> h{};
  std::array<float, kSileroHidden> c{};
};

// For i < n: runs windows[i] (kSileroInput samples in [-1, 1]) from
// *states[i], leaves the new state there and the probability in probs[i].
void silero_net_run(const SileroWeights& w, std::size_t n, const float* const* windows, SileroState* const* states,
                    float* probs);

}  // namespace corvane::engine::vad
