#pragma once
// The vault side of an import that must survive the process: the merge saves
// the values it replaces in the same vault write, so that the merge can be
// undone later, even by the next run after a crash.
#include "base/result.hpp"
#include "secrets/vault.hpp"

namespace corvane::transfer {

// Writes each entry whose value is not blank and differs from the stored one
// (the other keys stay) and, in the same save, keeps the replaced values
// under `kVaultBeforeKey` (null for a key that was absent). Nothing is
// written when nothing changes. Like every whole-vault change, a key set by
// someone else between the read and the save is overwritten.
Status vault_merge_noting_before(const SecretVault& vault, const SecretMap& secrets);
// Puts back the values kept by the merge and drops the kept entry, in one
// save; nothing happens without one.
Status vault_merge_undo(const SecretVault& vault);
// Drops the kept entry: the merge stays.
Status vault_merge_keep(const SecretVault& vault);

}  // namespace corvane::transfer
