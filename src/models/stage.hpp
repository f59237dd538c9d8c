#pragma once
// Pipeline stage records: which engine serves a stage, an agent's backup
// engines, the engines a call started with, and a switch during a call.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane {

// One engine choice for one stage. The reader checks form only: any
// provider and model text (empty included) passes.
struct StageConfig {
  StageKind kind = StageKind::cloud;
  std::string provider;
  std::string model;
  std::optional<std::string> voice;  // text-to-speech stages
  bool operator==(const StageConfig&) const = default;
};
CORVANE_JSON_RECORD(StageConfig);

// At most one backup engine per stage.
struct StageFallbacks {
  std::optional<StageConfig> stt;
  std::optional<StageConfig> llm;
  std::optional<StageConfig> tts;
  bool operator==(const StageFallbacks&) const = default;
};
CORVANE_JSON_RECORD(StageFallbacks);

// The three engines a call was started with (calls.engine).
struct EngineSnapshot {
  StageConfig stt;
  StageConfig llm;
  StageConfig tts;
  bool operator==(const EngineSnapshot&) const = default;
};
CORVANE_JSON_RECORD(EngineSnapshot);

// One switch of a stage to its backup engine during a call.
struct StageSwitch {
  PipelineStage stage = PipelineStage::stt;
  StageConfig to;
  std::string cause;
  std::int64_t at_ms = 0;           // from the start of the call
  std::optional<std::uint32_t> ms;  // mean latency after the last switch of the stage
  bool operator==(const StageSwitch&) const = default;
};
CORVANE_JSON_RECORD(StageSwitch);

}  // namespace corvane
