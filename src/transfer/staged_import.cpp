/*
 * Holds at most one inspected bundle in AppState until its token claims or discards it. These
 * functions reach the slot under pending_import_mu, and dropping the last reference to a
 * StagedImport triggers its clean-up.
 */
#include "transfer/staged_import.hpp"

#include <algorithm>
#include <system_error>

#include "util/ids.hpp"

namespace corvane::transfer {

StagedImport::~StagedImport() {
  bundle_secrets_wipe(staged_.bundle);
  // keep_folder empties this path, so the files then stay while the secrets above are still wiped.
  if (!staged_.folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(staged_.folder, ignored);
  }
}

std::filesystem::path import_staging_root(const DataDirs& dirs) { return dirs.root / "import-staging"; }

std::string import_token_new() {
  std::string t = uuid_v4_text();
  std::erase(t, '-');
  return t;
}

void pending_import_clear(AppState& state) {
  std::lock_guard lock(state.pending_import_mu);
  std::optional<PendingImport> old;
  old.swap(state.pending_import);
  // `old` is discarded here, with the slot's lock still held.
}

void pending_import_put(AppState& state, std::unique_ptr<StagedImport> staged, std::string token) {
  std::lock_guard lock(state.pending_import_mu);
  // Declared after the lock and so destroyed before it: a replaced import that nobody else holds
  // is cleaned up while the slot is still locked.
  std::optional<PendingImport> old;
  old.swap(state.pending_import);
  state.pending_import = PendingImport{std::shared_ptr<StagedImport>(std::move(staged)), std::move(token)};
}

std::shared_ptr<StagedImport> pending_import_take(AppState& state, std::string_view token) {
  std::lock_guard lock(state.pending_import_mu);
  if (!state.pending_import || state.pending_import->token != token) return nullptr;
  // This reference keeps the import alive through the reset. A second take or a later cancel with
  // the same token finds the slot empty and changes nothing.
  auto staged = state.pending_import->staged;
  state.pending_import.reset();
  return staged;
}

void pending_import_cancel(AppState& state, std::string_view token) {
  std::lock_guard lock(state.pending_import_mu);
  if (state.pending_import && state.pending_import->token == token) state.pending_import.reset();
}

}  // namespace corvane::transfer
