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
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

inline constexpr std::string_view kOwnerLocksFolder = "locks";

// Why a lock could not be taken: the system's error, and its words with the
// step and the file that failed ("open /data/locks/x.lock: Permission denied").
struct OwnerLockFault {
  std::error_code code;
  std::string text;
};

// A value or the fault that explains why there is none; callers turn the
// fault into their own error record.
template <typename T>
class [[nodiscard]] OwnerLockResult {
 public:
  OwnerLockResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  OwnerLockResult(OwnerLockFault f) : v_(std::in_place_index<1>, std::move(f)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const OwnerLockFault& fault() const { return std::get<1>(v_); }

 private:
  std::variant<T, OwnerLockFault> v_;
};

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
  friend OwnerLockResult<std::optional<OwnerLock>> owner_lock_take(const std::filesystem::path&, std::string_view);
  OwnerLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Takes the lock `name` of the data folder `root` without waiting: the lock,
// none when a live process (this one included) holds it, or the fault when
// its file cannot be made or locked. Bytes of the name outside letters, digits,
// "-" and "_" are written as "%XX" in the file name. An empty root (a state
// without a data folder, which no other process can share) gives a lock that
// holds no file.
OwnerLockResult<std::optional<OwnerLock>> owner_lock_take(const std::filesystem::path& root, std::string_view name);

// The work among `keys` that no live process owns, each with its lock held
// (the caller settles the work, then lets go), and how many keys a live
// process holds. `name` gives the lock name of a key.
struct OwnerLocksFree {
  std::vector<std::string> keys;
  std::vector<OwnerLock> locks;
  std::int64_t owned = 0;
};
OwnerLockResult<OwnerLocksFree> owner_locks_take_free(const std::filesystem::path& root,
                                                      std::vector<std::string> keys,
                                                      std::string (*name)(std::string_view key));

// The names of the owned kinds of work.
std::string owner_lock_call(std::string_view call_id);
std::string owner_lock_after_call(std::string_view call_id);
inline constexpr std::string_view kOwnerLockImport = "import";

}  // namespace corvane
