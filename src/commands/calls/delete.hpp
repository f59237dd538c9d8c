#pragma once
// The call deletion commands: by ids, by selection (with its preview), and
// the discard of the interface's test calls. Each deletes the rows in one
// store transaction (live calls never go), then removes the calls' files and
// log lines outside the database lock, and announces `data:changed` for the
// calls. The bodies are here for the tests; the registered commands read
// their arguments through the command table.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/app_state_handle.hpp"
#include "models/call/call_filter.hpp"
#include "models/call/call_lists.hpp"
#include "retention/files.hpp"

namespace corvane::commands {

// A filter selection that sets no criterion (page and page size aside):
// the whole history, after whose deletion the orphan recordings go too.
bool call_selection_is_everything(const CallSelection& selection);

// The body of `call_delete_where`: deletes, removes the files (progress
// through `progress`), sweeps orphans for a whole-history selection.
Result<CallDeleteResult> call_history_purge(const AppState& state, const CallSelection& selection,
                                            const retention::DeleteProgress& progress);

// Emits `calls:delete_progress` at most once per 100 ms, except the last
// report (done equal to total), which always goes.
class DeleteProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  DeleteProgressThrottle(std::function<void(std::uint64_t, std::uint64_t)> emit, Clock now);
  void operator()(std::uint64_t done, std::uint64_t total);

 private:
  std::function<void(std::uint64_t, std::uint64_t)> emit_;
  Clock now_;
  std::chrono::steady_clock::time_point last_;
};

Result<CallDeletePreview> call_delete_preview(const AppState& state, const CallSelection& selection);
// Refuses the whole list when one call is live or unknown.
Result<std::uint32_t> call_delete(const App& app, const std::vector<std::string>& ids);
Result<std::uint32_t> call_test_discard(const App& app, const std::vector<std::string>& ids);

}  // namespace corvane::commands
