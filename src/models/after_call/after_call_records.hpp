#pragma once
// After-call runs as the interface sees them: the history line of a run,
// its full detail (rounds, tool steps, offered tools), the history query
// with its paging cursor, the summary and page results, and the progress
// event payload.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/enums.hpp"

namespace corvane::after_call {

struct AfterCallHistoryItem {
  std::string call_id;
  std::uint32_t run = 0;
  RunStatus status = RunStatus::pending;
  std::optional<SkipReason> skip_reason;
  bool dry = false;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<double> cost_usd;  // written as null when not finite
  std::optional<std::string> caller;
  CallSource call_source = CallSource::twilio;
  std::int64_t call_started_at = 0;
  std::optional<std::int64_t> call_duration_ms;
  std::string outcome;
  std::uint32_t tools_called = 0;
  bool failed = false;
  std::vector<std::string> warnings;
  friend bool operator==(const AfterCallHistoryItem&, const AfterCallHistoryItem&) = default;
};
CORVANE_JSON_RECORD(AfterCallHistoryItem);

struct AfterCallToolInfo {
  std::string server_name;
  std::string tool;
  std::string description;
  std::string parameters;  // the parameter schema as compact JSON text
  friend bool operator==(const AfterCallToolInfo&, const AfterCallToolInfo&) = default;
};
CORVANE_JSON_RECORD(AfterCallToolInfo);

struct AfterCallRound {
  std::uint32_t idx = 0;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::string text;
  std::optional<std::string> reasoning;
  bool reasoning_hidden = false;
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::optional<std::string> error;
  friend bool operator==(const AfterCallRound&, const AfterCallRound&) = default;
};
CORVANE_JSON_RECORD(AfterCallRound);

struct AfterCallStep {
  std::uint32_t idx = 0;
  std::string server_name;
  std::string tool;
  std::string args;  // JSON text, "{}" when none
  StepStatus status = StepStatus::running;
  std::optional<std::string> result;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::optional<std::uint32_t> round;
  friend bool operator==(const AfterCallStep&, const AfterCallStep&) = default;
};
CORVANE_JSON_RECORD(AfterCallStep);

struct AfterCallRunDetail {
  AfterCallHistoryItem item;
  bool probe = false;
  std::optional<std::string> answer;
  std::optional<std::string> error;
  std::optional<std::string> instructions;
  std::vector<AfterCallToolInfo> tools;
  std::optional<std::string> prompt_system;
  std::optional<std::string> prompt_user;
  std::vector<AfterCallRound> rounds;
  std::vector<AfterCallStep> steps;
  std::optional<RunLimit> limit_hit;
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> finished_at;
  friend bool operator==(const AfterCallRunDetail&, const AfterCallRunDetail&) = default;
};
CORVANE_JSON_RECORD(AfterCallRunDetail);

// The key of the last run of a page.
struct AfterCallCursor {
  std::int64_t created_at = 0;
  std::string call_id;
  std::uint32_t run = 0;
  friend bool operator==(const AfterCallCursor&, const AfterCallCursor&) = default;
};
CORVANE_JSON_RECORD(AfterCallCursor);

struct AfterCallHistoryQuery {
  std::string agent_id;
  HistoryFilter filter = HistoryFilter::all;
  std::string search;
  std::optional<AfterCallCursor> after;
  std::uint32_t limit = 0;  // use after_call_limit_clamp()
  friend bool operator==(const AfterCallHistoryQuery&, const AfterCallHistoryQuery&) = default;
};
CORVANE_JSON_RECORD(AfterCallHistoryQuery);

struct AfterCallSummary {
  std::uint64_t total = 0;
  std::optional<std::int64_t> last_at;
  std::optional<RunStatus> last_status;
  bool last_failed = false;
  friend bool operator==(const AfterCallSummary&, const AfterCallSummary&) = default;
};
CORVANE_JSON_RECORD(AfterCallSummary);

struct AfterCallHistoryPage {
  std::vector<AfterCallHistoryItem> items;
  std::optional<AfterCallCursor> next;
  std::uint64_t total = 0;
  friend bool operator==(const AfterCallHistoryPage&, const AfterCallHistoryPage&) = default;
};
CORVANE_JSON_RECORD(AfterCallHistoryPage);

// Payload of the `after_call:progress` event.
struct AfterCallProgress {
  std::optional<std::string> agent_id;
  AfterCallHistoryItem item;
  friend bool operator==(const AfterCallProgress&, const AfterCallProgress&) = default;
};
CORVANE_JSON_RECORD(AfterCallProgress);

// The run's `warnings` column: a JSON list of texts; NULL or a text that
// does not read gives no warnings.
std::vector<std::string> after_call_warnings_from_column(const std::optional<std::string>& text);
// The run's `tools` column: a JSON list of offered tools; NULL or a text
// that does not read gives an empty list.
std::vector<AfterCallToolInfo> after_call_tools_from_column(const std::optional<std::string>& text);
// The names of the offered tools in the `tools` column, in order; none when
// the column is NULL or does not read.
std::optional<std::vector<std::string>> after_call_tool_names_from_column(const std::optional<std::string>& text);

}  // namespace corvane::after_call
