#pragma once
// Start-up repair of the after-call journal, run once before pending runs
// are taken up: a run left `running` by a process that is gone and that had
// not called a tool goes back to the queue; one that had is marked
// interrupted and never repeated by itself, so no tool is called twice by
// accident.
#include <cstdint>
#include <filesystem>

#include "db/sqlite.hpp"
#include "i18n/text.hpp"

namespace corvane::engine {

extern const i18n::Text kRecoverStepResult;
extern const i18n::Text kRecoverRoundError;
extern const i18n::Text kRecoverRunError;

struct AfterCallRecovery {
  std::int64_t resumed = 0;      // runs put back to `pending`
  std::int64_t interrupted = 0;  // runs marked `interrupted`
  std::int64_t owned = 0;        // calls whose run a live process is running
  bool operator==(const AfterCallRecovery&) const = default;
};

// On the locked connection. Only runs whose owner is gone are settled: a run
// whose owner lock in the data folder `data_root` a live process holds (a
// corvane-cmd on the same folder) stays as it is; an empty root checks no
// owner. The first failing statement is the result; the ones before it stay
// applied and the next start does the rest, as every statement acts only on
// rows still running or open.
Result<AfterCallRecovery> after_call_recover_at_startup(db::Connection& conn, const std::filesystem::path& data_root);

}  // namespace corvane::engine
