#pragma once
// The `call_get` result: the call, its transcript, its latest after-call run
// with the run's tool steps, and whether an after-call run may start now.
// Only written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/after_call/after_call_records.hpp"
#include "models/call/call_record.hpp"
#include "models/call/call_turn.hpp"
#include "models/enums.hpp"

namespace corvane {

// A stored after-call run in the form the call detail carries.
struct AfterCallRun {
  std::string call_id;
  std::uint32_t run = 0;  // the first run is 1
  RunStatus status = RunStatus::pending;
  bool dry = false;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> answer;
  std::optional<std::string> error;
  std::vector<after_call::AfterCallStep> steps;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> finished_at;
  std::optional<std::int64_t> duration_ms;
  std::optional<double> cost_usd;
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::optional<std::vector<std::string>> tools_offered;  // none when not stored or unreadable
  std::vector<std::string> warnings;
  bool operator==(const AfterCallRun&) const = default;
};
CORVANE_JSON_RECORD(AfterCallRun);

struct CallDetail {
  CallRecord call;
  std::vector<CallTurn> turns;           // by at_ms, then idx
  std::optional<AfterCallRun> after_call;  // the run with the highest number
  bool after_call_runnable = false;
  bool operator==(const CallDetail&) const = default;
};
CORVANE_JSON_RECORD(CallDetail);

}  // namespace corvane
