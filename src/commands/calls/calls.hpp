#pragma once
// The read-only call commands of the interface: the call list and the caller
// groups, one call with its turns, a caller's history and place of each call
// in it, the revealed caller number, the dashboard, one agent's statistics,
// the number list and the CSV export. Every body takes the settings copy
// first, then makes one store access under the database lock; the call
// records pass through the calls view (numbers masked when `mask_numbers` is
// on). No body emits an event. The registered commands run on the blocking
// pool; the bodies are here for the tests and the benchmark, with the
// present time and zone given where the answer depends on them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/calls_list.hpp"
#include "app/app_state.hpp"
#include "models/call/call_detail.hpp"
#include "models/call/call_filter.hpp"
#include "models/call/call_lists.hpp"
#include "models/numbers/number_record.hpp"
#include "models/results/stats.hpp"
#include "timezone/timezone.hpp"

namespace corvane::commands {

Result<CallPage> call_list(const AppState& state, const CallFilter& filter);
Result<CallGroupPage> call_groups(const AppState& state, const CallFilter& filter, CallerSort sort);

Result<CallDetail> call_get(const AppState& state, std::string_view id);
// The stored caller number, never masked; none when the call has none.
Result<std::optional<std::string>> call_reveal_number(const AppState& state, std::string_view id);
// The filter's own page and page size are not used: `page` (1 when none)
// and `page_size` (50 when none, 1 to 200) page the caller's calls.
Result<CallerHistory> call_caller_history(const AppState& state, std::string_view call_id,
                                          const std::optional<CallFilter>& filter,
                                          std::optional<std::uint32_t> page,
                                          std::optional<std::uint32_t> page_size);
Result<std::vector<CallerInfo>> call_caller_info(const AppState& state, const std::vector<std::string>& ids);

Result<DashboardStats> dashboard_stats(const AppState& state, std::int64_t day_start_ms,
                                       std::int64_t month_start_ms);
// Buckets cut in `tz` around the day of `now_ms`.
Result<AgentStats> agent_stats(const AppState& state, std::string_view agent_id, StatsPeriod period,
                               const AppTimeZone& tz, std::int64_t now_ms);
Result<std::vector<numbers::NumberRecord>> number_list(const AppState& state);

// Every call the filter selects (its page and page size ignored), newest
// first, written to `path` (created, or emptied when it exists); the
// number of calls written.
Result<std::uint32_t> call_export_csv(const AppState& state, const CallFilter& filter, const std::string& path,
                                      std::int32_t tz_offset_min);

}  // namespace corvane::commands
