/*
 * Takes and releases exclusive locks on files in the data folder, one file per piece of work.
 * owner_lock_take opens and locks the file, then checks that its path still leads to it, because
 * release removes the file. The two steps rely on each other: without the check, two processes
 * could each hold a lock for the same name.
 */
#include "util/owner_lock.hpp"
#include "base/private_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace corvane {

namespace {

// "%" is itself escaped, so different names never share a file: "a/b" becomes "a%2Fb.lock".
// Slashes and dots are escaped too, which keeps the file inside the locks folder.
std::string file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 5);
  for (unsigned char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_';
    if (plain) {
      out.push_back(char(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  out += ".lock";
  return out;
}

OwnerLockFault system_fault(const std::string& what, int err) {
  return OwnerLockFault{std::error_code(err, std::system_category()), fmt::format("{}: {}", what, std::strerror(err))};
}

}  // namespace

// The source is left with -1, so its destructor neither removes the file nor closes the
// descriptor.
OwnerLock::OwnerLock(OwnerLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

OwnerLock& OwnerLock::operator=(OwnerLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

void OwnerLock::release() {
  if (fd_ < 0) return;
  // Removed while still held: whoever opened the old file before it went
  // sees, once it has the lock, that the name no longer leads to it.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

OwnerLockResult<std::optional<OwnerLock>> owner_lock_take(const std::filesystem::path& root,
                                                          std::string_view name) {
  // An engaged optional, so callers see the lock as taken; its descriptor is -1 and release does
  // nothing.
  if (root.empty()) return std::optional<OwnerLock>(OwnerLock());
  const std::filesystem::path folder = root / kOwnerLocksFolder;
  std::error_code ec;
  ec = private_folders_create(folder);
  if (ec) return OwnerLockFault{ec, ec.message()};
  const std::filesystem::path path = folder / file_name(name);
  // A few rounds: each lost one means that the holder removed the file
  // between our open and our lock.
  for (int round = 0; round < 16; ++round) {
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor, which would hold
    // the lock after this process ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return system_fault("open " + path.string(), errno);
    // flock belongs to the opened file, not to the process, so a second take within this process
    // is refused as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, since close may change errno.
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return std::optional<OwnerLock>();
      return system_fault("flock " + path.string(), err);
    }
    struct stat held {};
    struct stat named {};
    // Device and inode must match: a lock on a removed file excludes nobody, as the next process
    // would create and lock a new one.
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return std::optional<OwnerLock>(OwnerLock(fd, path));
    }
    ::close(fd);
  }
  return OwnerLockFault{std::make_error_code(std::errc::resource_unavailable_try_again),
                        "flock " + path.string() + ": the lock file keeps being replaced"};
}

OwnerLockResult<OwnerLocksFree> owner_locks_take_free(const std::filesystem::path& root,
                                                      std::vector<std::string> keys,
                                                      std::string (*name)(std::string_view key)) {
  OwnerLocksFree out;
  for (auto& key : keys) {
    auto taken = owner_lock_take(root, name(key));
    // Leaving early destroys `out`, which releases the locks taken so far.
    if (!taken) return taken.fault();
    std::optional<OwnerLock> lock = std::move(taken).value();
    if (!lock) {
      ++out.owned;
      continue;
    }
    // Both lists grow together: locks[i] guards keys[i].
    out.locks.push_back(std::move(*lock));
    out.keys.push_back(std::move(key));
  }
  return out;
}

std::string owner_lock_call(std::string_view call_id) { return "call-" + std::string(call_id); }
std::string owner_lock_after_call(std::string_view call_id) { return "after-call-" + std::string(call_id); }

}  // namespace corvane
