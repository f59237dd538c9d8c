#pragma once
// The rules that give a run's history line its derived values and the
// history query its meaning: when a run counts as failed, how many tools it
// called, which filter keeps it, the page size, and the paging order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "models/after_call/after_call_records.hpp"
#include "models/enums.hpp"

namespace corvane::after_call {

// What the rules need of one stored tool step.
struct StepFact {
  std::uint32_t idx = 0;
  std::string tool;
  std::optional<std::string> server_id;
  StepStatus status = StepStatus::running;
};

// Failed: status error or interrupted, or a failed/unknown step that no
// later step (higher idx) of the same tool on the same server redeemed by
// succeeding.
bool after_call_run_failed(RunStatus status, const std::vector<StepFact>& steps);

// Steps whose status is not `refused`.
std::uint32_t after_call_tools_called(const std::vector<StepFact>& steps);

bool after_call_filter_keeps(HistoryFilter filter, RunStatus status, const std::vector<StepFact>& steps);

// 0 → 1, above 200 → 200.
std::uint32_t after_call_limit_clamp(std::uint32_t limit);
inline constexpr std::uint32_t kAfterCallPageMax = 200;

// The history's total order is (created_at, call_id, run) descending; true
// when the run comes strictly after the cursor in that order.
bool after_call_comes_after(std::int64_t created_at, std::string_view call_id, std::uint32_t run,
                            const AfterCallCursor& cursor);

// The other party of the call: the called number of an outbound call, the
// caller otherwise.
std::optional<std::string> after_call_caller(CallDirection direction,
                                             std::optional<std::string> from_number,
                                             std::optional<std::string> to_number);

// The cursor that points at an item.
AfterCallCursor after_call_cursor_of(const AfterCallHistoryItem& item);

// Builds a page from the runs that follow the cursor, in history order, of
// which at most `limit` + 1 were fetched: the extra one only tells that a
// next page exists.
AfterCallHistoryPage after_call_page(std::vector<AfterCallHistoryItem> fetched, std::uint32_t limit,
                                     std::uint64_t total);

// The history search as the query compares it: trimmed and lower-cased
// with full Unicode lower-casing; none when blank (no search).
std::optional<std::string> after_call_search_text(std::string_view search);

// The agent's summary line: `latest` is the agent's most recent run in
// history order, none when it has no run.
AfterCallSummary after_call_summary(std::uint64_t total, const std::optional<AfterCallHistoryItem>& latest);

}  // namespace corvane::after_call
