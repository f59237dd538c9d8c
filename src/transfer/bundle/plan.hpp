#pragma once
// The import plan: what a staged bundle would add, update, leave or
// overwrite here, what a replace would delete, which keys and local models
// will be missing, and what to check. It only reads.
#include <set>
#include <string>
#include <vector>

#include "db/lock.hpp"
#include "i18n/text.hpp"
#include "base/data_dirs.hpp"
#include "base/result.hpp"
#include "models/transfer/transfer_records.hpp"
#include "secrets/vault.hpp"
#include "transfer/bundle/read.hpp"

namespace corvane::transfer {

// The preview without its token.
Result<ImportPreview> bundle_import_plan(db::DbLock& db, const SecretVault& vault, const DataDirs& dirs,
                                         const StagedBundle& staged);

// The items of the five compared tables and the Twilio account, and the
// local rows a replace deletes; one hold of the database lock.
Status import_plan_items(db::DbLock& db, const Bundle& bundle, std::vector<ImportItem>& items,
                         std::vector<ImportItem>& removed);

// Equal as JSON objects once `updated_at` is dropped from both.
bool rows_equal_except_updated_at(const BundleRow& local, const BundleRow& bundled);

// The vault's key names; empty when the vault can't be read.
std::set<std::string> vault_key_set(const SecretVault& vault);

namespace texts {
extern const i18n::Text kPlanChangedHere;
extern const i18n::Text kPlanNumberExists;
extern const i18n::Text kPlanSamePrefix;
extern const i18n::Text kPlanTwilioSipReplaced;
extern const i18n::Text kPlanTelnyxReplaced;
extern const i18n::Text kPlanZadarmaReplaced;
extern const i18n::Text kPlanOtherTwilioAccount;
extern const i18n::Text kPlanTwilioAccount;
}  // namespace texts

}  // namespace corvane::transfer
