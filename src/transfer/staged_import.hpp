#pragma once
// A verified bundle waiting for the user's confirmation: what the inspection
// left in the pending-import slot under its token. Discarding it (its
// destruction) wipes the secrets it holds and deletes its staging folder.
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "transfer/bundle/read.hpp"

namespace corvane::transfer {

class StagedImport {
 public:
  explicit StagedImport(StagedBundle staged) : staged_(std::move(staged)) {}
  ~StagedImport();
  StagedImport(const StagedImport&) = delete;
  StagedImport& operator=(const StagedImport&) = delete;

  StagedBundle& staged() { return staged_; }
  // After an import: the folder stays (with any file that couldn't be put in
  // place) until the next inspection clears the staging root.
  void keep_folder() { staged_.folder.clear(); }
  const StagedBundle& staged() const { return staged_; }

 private:
  StagedBundle staged_;
};

// The staging root in the data folder; each inspection stages in the
// subfolder named by its token.
std::filesystem::path import_staging_root(const DataDirs& dirs);
// 32 lower-case hexadecimal digits of a new version-4 UUID.
std::string import_token_new();

// Empties the slot, discarding what it held.
void pending_import_clear(AppState& state);
// Stores a staged import under its token (replacing, and discarding, any).
void pending_import_put(AppState& state, std::unique_ptr<StagedImport> staged, std::string token);
// Takes the staged import out of the slot when `token` matches byte for
// byte; none (and the slot unchanged) otherwise.
std::shared_ptr<StagedImport> pending_import_take(AppState& state, std::string_view token);
// Discards the staged import, under the slot's lock, when `token` matches.
void pending_import_cancel(AppState& state, std::string_view token);

}  // namespace corvane::transfer
