#pragma once
// The table import: a staged bundle's rows and settings written into the
// live database inside the caller's open transaction, in replace or merge
// mode, with the rules that settle what a second computer collides with.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "models/transfer/transfer_records.hpp"
#include "transfer/bundle/manifest.hpp"

namespace corvane::transfer {

// The compact JSON array of the texts ("[]" when it can't be written), the
// one parameter a `json_each(?1)` statement reads.
std::string id_list_json(const std::vector<std::string>& ids);

// The settings keys that stay with this computer: never deleted, never
// overwritten by an import.
std::vector<std::string> machine_setting_keys();

// Runs on a connection inside an open transaction (the caller commits or
// rolls back). `carried` holds the staged files' names ("documents/…",
// "recordings/…"); `recordings` is this computer's recordings folder.
// `unconfirmed` receives the ids of the imported MCP servers that start a
// local command: they arrive switched off.
Status bundle_import_tables(db::Connection& conn, const Bundle& bundle, const ImportOptions& options,
                            const std::filesystem::path& recordings, const std::set<std::string>& carried,
                            std::vector<std::string>* unconfirmed = nullptr);

namespace texts {
extern const i18n::Text kAfterCallInterrupted;
extern const i18n::Text kImportBrokenLinks;
}  // namespace texts

}  // namespace corvane::transfer
