#pragma once
// The apply step of an import, on a blocking worker: the safety copy, the
// vault merge (undone when the tables fail), the table transaction, the
// carried files and the reminders.
#include <string>
#include <vector>

#include "i18n/text.hpp"
#include "lib/app_state.hpp"
#include "lib/result.hpp"
#include "models/transfer/transfer_records.hpp"
#include "transfer/bundle/read.hpp"

namespace corvane::transfer {

struct ApplyOutcome {
  ImportResult result;
  // The MCP server ids this computer had before the import.
  std::vector<std::string> mcp_before;
};

Result<ApplyOutcome> bundle_import_apply(AppState& state, const StagedBundle& staged, const ImportOptions& options);

namespace texts {
extern const i18n::Text kTodoFileNotRestored;
extern const i18n::Text kTodoDownloadModel;
extern const i18n::Text kTodoReimportModel;
extern const i18n::Text kTodoEnterAgain;
extern const i18n::Text kTodoReconnectChatgpt;
extern const i18n::Text kTodoTakesCalls;
extern const i18n::Text kTodoTakeCallsOff;
}  // namespace texts

}  // namespace corvane::transfer
