#pragma once
// The file side of deleting calls: their recording files, the log lines
// that name them, the recordings that no stored call refers to, the size of
// what a deletion would free, and the discard of the interface's test
// calls. Everything here blocks on the file system; callers run it on the
// blocking pool. The database lock is taken only for the purges, the read of
// the call references and the maintenance, never while files are deleted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/calls_delete.hpp"
#include "app/app_state.hpp"

namespace corvane::retention {

struct FilesRemoved {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool operator==(const FilesRemoved&) const = default;
};

// Called with (candidates handled, candidates in all) every 50 candidates
// and after the last.
using DeleteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The recording files of the deleted calls (stored paths, then `<id>.wav`),
// only inside the recordings folder and each canonical file once; then the
// log lines naming the calls, then the database maintenance. Nothing at all
// when no call was deleted.
FilesRemoved retention_delete_recordings(const AppState& state, const db::DeletedCalls& purged,
                                         const DeleteProgress& progress);

// Drops from the `.log` files directly in `folder` every line holding one
// of the ids as a whole run of ASCII letters and digits (case-sensitive).
// The facility's own log file is rewritten with its writes paused, so no
// record written meanwhile is lost. The number of lines dropped.
std::uint64_t retention_scrub_logs(const std::filesystem::path& folder, const std::vector<std::string>& ids);

// Deletes the plain files of the recordings folder that no stored call
// names. A file modified at or after the sweep began, or `<id>.wav` of a
// call live at the moment of deletion, is kept: it belongs to a call that
// started while the sweep ran.
FilesRemoved recordings_sweep_orphans(const AppState& state);

// The stored path, then `<id>.wav` in `folder` unless it is the same path;
// either only when it stays inside `folder`.
std::vector<std::filesystem::path> call_recording_candidates(const std::filesystem::path& folder,
                                                             const std::string& id,
                                                             const std::optional<std::string>& recording_path);
// (calls with at least one recording file, bytes of those files); paths are
// not made canonical, so a file under two spellings counts twice.
std::pair<std::uint64_t, std::uint64_t> calls_recordings_size(
    const std::filesystem::path& folder,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& calls);

// Deletes the listed test calls that are not live when `test_retention` is
// "discard" (else 0), with their files; the number deleted.
Result<std::uint64_t> calls_discard_tests(const AppState& state, const std::vector<std::string>& ids);

}  // namespace corvane::retention
