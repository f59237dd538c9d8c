#pragma once
// Builds a finished call's `CallLatency` from what its three fallback chains
// recorded and the latency samples the engine took.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "models/call/latency.hpp"

namespace corvane {

// A switch as a fallback chain records it.
struct RecordedSwitch {
  PipelineStage stage = PipelineStage::stt;
  StageConfig to;
  std::string cause;
  std::chrono::steady_clock::time_point at;
};

// Latency samples of one stage, milliseconds.
struct StageSamples {
  std::vector<std::uint32_t> all;                // every sample of the call
  std::vector<std::uint32_t> after_last_switch;  // on the provider the stage ended on
};

struct LatencyInputs {
  std::chrono::steady_clock::time_point call_start;
  // The switches handed over by each chain, in the order the chains are
  // collected (speech-to-text, language model, text-to-speech).
  std::vector<std::vector<RecordedSwitch>> chains;
  std::array<StageSamples, 3> samples;  // indexed by PipelineStage
};

// Integer mean (sum in 64 bits, rounded down); none without samples.
std::optional<std::uint32_t> latency_mean(const std::vector<std::uint32_t>& samples);

// The call's latency record, or none when there is nothing to store (no mean
// and no switch): the `latency` column then stays NULL.
std::optional<CallLatency> call_latency_fill(const LatencyInputs& in);

}  // namespace corvane
