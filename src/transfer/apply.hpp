#pragma once
// The apply step of an import, on a blocking worker: the safety copy, the
// vault merge (undone when the tables fail), the table transaction, the
// carried files and the reminders.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/phrase.hpp"
#include "i18n/text.hpp"
#include "app/app_state.hpp"
#include "base/result.hpp"
#include "models/transfer/transfer_records.hpp"
#include "transfer/bundle/read.hpp"

namespace corvane::transfer {

struct ApplyOutcome {
  ImportResult result;
  // The MCP server ids this computer had before the import.
  std::vector<std::string> mcp_before;
};

// Called as the apply passes each of its steps, in this order: "backup"
// (the safety copy made), "marker" (the marker written), "vault" (after the
// merge), "tables" (after the last row, inside the open transaction),
// "commit" (after it), "files" (the carried files placed), "aside" (the
// replaced documents' files set aside) and "reminders". The developer tool
// ends the process there, and tests throw there, to show that nothing is lost.
using ApplyCheckpoint = std::function<void(std::string_view point)>;

// `token` names the import in the interrupted-import marker and in the
// database, so that a recovery can tell whether its transaction committed.
// Every way out after the marker, an exception too, finishes the import or
// puts the vault back before the marker goes.
Result<ApplyOutcome> bundle_import_apply(AppState& state, const StagedBundle& staged, const ImportOptions& options,
                                         std::string_view token, const ApplyCheckpoint& checkpoint = {});

// Puts each staged "documents/…" and "recordings/…" file in place; one that
// can't be placed is logged and gets a `document` reminder.
// A to-do worded now, with its phrase kept for a later wording.
ImportTodo import_todo(ImportTodoKind kind, i18n::Phrase words, std::optional<std::string> model_id = std::nullopt);
// The to-dos worded again in the current interface language (an import
// that brings another language words them in the language it leaves).
void import_todos_reword(std::vector<ImportTodo>& todo);

void carried_files_place(const std::vector<StagedFile>& files, const DataDirs& dirs, std::vector<ImportTodo>& todo);
// Moves the named stored document files (those present) into the safety
// copy's `documents` folder.
void documents_set_aside(const std::vector<std::string>& names, const DataDirs& dirs,
                         const std::filesystem::path& backup);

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
