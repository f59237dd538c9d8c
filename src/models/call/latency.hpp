#pragma once
// How a call's speech pipeline performed: the mean latency of each stage and
// every switch of a stage from a failing provider to its backup
// (`calls.latency`).
#include <cstdint>
#include <optional>
#include <vector>

#include "json/record.hpp"
#include "models/stage.hpp"

namespace corvane {

struct CallLatency {
  std::optional<std::uint32_t> stt_ms;
  std::optional<std::uint32_t> llm_ms;
  std::optional<std::uint32_t> tts_ms;
  std::vector<StageSwitch> switches;  // earliest first
  bool operator==(const CallLatency&) const = default;
};
CORVANE_JSON_RECORD(CallLatency);

}  // namespace corvane
