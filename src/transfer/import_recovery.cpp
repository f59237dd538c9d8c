/*
 * Finishes or undoes an import that was cut short, at program start through a hook. The marker
 * names the import, and the setting under kLastImportSetting tells whether its table transaction
 * committed; that answer picks the way import_settle goes. The marker is removed last, so a step
 * that returns an error leaves it for another try.
 */
#include "transfer/import_recovery.hpp"

#include <algorithm>
#include <system_error>

#include "db/module_keys.hpp"
#include "db/settings.hpp"
#include "db/lock.hpp"
#include "base/log.hpp"
#include "base/path_inside.hpp"
#include "startup/startup_hooks.hpp"
#include "transfer/apply.hpp"
#include "transfer/import_marker.hpp"
#include "transfer/vault_undo.hpp"
#include "util/owner_lock.hpp"

namespace corvane::transfer {

namespace {

constexpr std::string_view kLog = "transfer::bundle";

// The files still in the staging folder, named as the bundle carried them.
std::vector<StagedFile> files_left(const std::filesystem::path& staging) {
  std::vector<StagedFile> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(staging, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Has its own error code, so an entry whose type can't be read is skipped without ending the
    // walk.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    // For documents/a.pdf under the staging folder the name is documents/a.pdf, with forward
    // slashes.
    out.push_back({it->path().lexically_relative(staging).generic_string(), it->path()});
  }
  // A directory walk has no fixed order; sorting makes the list repeatable.
  std::sort(out.begin(), out.end(), [](const StagedFile& a, const StagedFile& b) { return a.name < b.name; });
  return out;
}

}  // namespace

std::string_view recovered_name(Recovered r) {
  switch (r) {
    case Recovered::none: return "none";
    case Recovered::rolled_back: return "rolled_back";
    case Recovered::completed: return "completed";
  }
  return "none";
}

Status import_settle(AppState& state, const ImportMarker& marker, bool committed, bool vault_merged) {
  if (committed) {
    // The marker's folders are trusted only inside this data folder.
    CV_TRY(staging, path_within(state.dirs.root, marker.staging_dir));
    // Both paths are resolved before a file is touched, so a rejected one ends the call with
    // nothing moved.
    CV_TRY(backup, path_within(state.dirs.root, marker.backup_dir));
    std::vector<ImportTodo> unused;
    carried_files_place(files_left(staging), state.dirs, unused);
    documents_set_aside(marker.documents_aside, state.dirs, backup);
    if (vault_merged) CV_CHECK(vault_merge_keep(state.vault));
  } else if (vault_merged) {
    CV_CHECK(vault_merge_undo(state.vault));
  }
  return import_marker_remove(state.dirs);
}

Result<Recovered> import_recover(AppState& state) {
  CV_TRY(marker, import_marker_read(state.dirs));
  if (!marker) return Recovered::none;
  // An import that another live program on this folder is running is its own.
  auto owner = owner_lock_take(state.dirs.root, kOwnerLockImport);
  if (!owner) return app_error_from_io(owner.fault().text);
  // An empty value means another process holds the import lock, and its marker must stay. The
  // local owner lives to the end of the function, so it spans import_settle too.
  if (!*owner) {
    log::info(kLog, "import: un import e în curs în alt proces pornit; rămâne neatins");
    return Recovered::none;
  }
  CV_TRY(last, db::with_db(*state.db, [](db::Connection& conn) {
    return db::settings_get_private<std::string>(conn, kLastImportSetting);
  }));
  // With marker token ab12, a stored ab12 means the tables were committed; no setting, or 77ff
  // from another import, means they were not.
  const bool committed = last && *last == marker->token;
  CV_CHECK(import_settle(state, *marker, committed));
  return committed ? Recovered::completed : Recovered::rolled_back;
}

// Returns nothing to its caller, so a failed recovery is logged and doesn't stop the start by
// itself.
void import_recover_at_start(AppState& state) {
  auto done = import_recover(state);
  if (!done) {
    log::error(kLog, "import: importul întrerupt nu a putut fi încheiat: {}", done.error().message);
  } else if (*done == Recovered::completed) {
    log::warn(kLog, "import: importul întrerupt a fost dus la capăt");
  } else if (*done == Recovered::rolled_back) {
    log::warn(kLog, "import: importul întrerupt a fost anulat; seiful are valorile dinainte");
  }
}

namespace {
// The initializer does the work: static initialization registers the hook, so
// import_recover_at_start needs no direct call.
const bool kStartupHook = startup::startup_hooks_edit(
    [](startup::StartupHooks& h) { h.import_recover = [](const App& app) { import_recover_at_start(*app.state); }; });
}  // namespace

}  // namespace corvane::transfer
