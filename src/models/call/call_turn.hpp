#pragma once
// A turn of a call's transcript and its details.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane {

// Also the JSON of the `call_turns` `meta` column.
struct TurnMeta {
  std::optional<std::string> tool_name;
  std::optional<std::string> tool_args;
  std::optional<std::string> tool_result;
  std::optional<bool> tool_ok;
  bool interrupted = false;
  std::optional<std::uint32_t> stt_ms;
  std::optional<std::uint32_t> llm_ms;
  std::optional<std::uint32_t> tts_ms;
  bool operator==(const TurnMeta&) const = default;
};
CORVANE_JSON_RECORD(TurnMeta);

struct CallTurn {
  std::string call_id;
  std::uint32_t idx = 0;   // 0 for the first stored turn
  TurnRole role = TurnRole::agent;
  std::string text;
  std::int64_t at_ms = 0;  // since the session started
  TurnMeta meta;
  bool operator==(const CallTurn&) const = default;
};
CORVANE_JSON_RECORD(CallTurn);

}  // namespace corvane
