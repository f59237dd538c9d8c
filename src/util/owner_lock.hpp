#pragma once
// Who owns a piece of work on a data folder. `corvane` and `corvane-cmd` may
// work on one folder at once, and each start of `corvane` settles what an
// earlier run left half-done (calls left live, after-call runs left running,
// an import left unfinished). Each such piece of work holds an owner lock
// while it runs: an exclusive `flock` on a file of its own in the folder's
// "locks" subfolder. The system drops the lock when its process ends, however
// it ends, so a lock that can be taken means that nobody alive owns the work.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace corvane {

inline constexpr std::string_view kOwnerLocksFolder = "locks";

class OwnerLock {
 public:
  OwnerLock() = default;
  OwnerLock(OwnerLock&& o) noexcept;
  OwnerLock& operator=(OwnerLock&& o) noexcept;
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;
  ~OwnerLock() { release(); }

  // Removes the file, then lets the lock go; done once the work's rows show
  // its end, so that a recovery that takes the lock afterwards finds it ended.
  void release();

 private:
  friend Result<std::optional<OwnerLock>> owner_lock_take(const std::filesystem::path&, std::string_view);
  OwnerLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Takes the lock `name` of the data folder `root` without waiting: the lock,
// none when a live process (this one included) holds it, or the `io` error
// when its file cannot be made. Bytes of the name outside letters, digits,
// "-" and "_" are written as "%XX" in the file name. An empty root (a state
// without a data folder, which no other process can share) gives a lock that
// holds no file.
Result<std::optional<OwnerLock>> owner_lock_take(const std::filesystem::path& root, std::string_view name);

// The work among `keys` that no live process owns, each with its lock held
// (the caller settles the work, then lets go), and how many keys a live
// process holds. `name` gives the lock name of a key.
struct OwnerLocksFree {
  std::vector<std::string> keys;
  std::vector<OwnerLock> locks;
  std::int64_t owned = 0;
};
Result<OwnerLocksFree> owner_locks_take_free(const std::filesystem::path& root, std::vector<std::string> keys,
                                             std::string (*name)(std::string_view key));

// The names of the owned kinds of work.
std::string owner_lock_call(std::string_view call_id);
std::string owner_lock_after_call(std::string_view call_id);
inline constexpr std::string_view kOwnerLockImport = "import";

}  // namespace corvane
