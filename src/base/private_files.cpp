#include "base/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane {

namespace {

constexpr mode_t kOthersBits = 077;

}  // namespace

std::error_code private_folders_create(const std::filesystem::path& folder) {
  if (folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::error_code ec;
  // Parents first, each made 0700 (the mask may only take more away).
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    const int err = errno;
    if (std::filesystem::is_directory(partial, ec)) continue;  // there, but not ours to make
    return std::error_code(err, std::generic_category());
  }
  if (!std::filesystem::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  return ec;
}

std::error_code private_file_prepare(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  // An existing file (made before with other rights) is made private too.
  std::error_code ec;
  if (::fchmod(fd, 0600) != 0) ec = std::error_code(errno, std::generic_category());
  ::close(fd);
  return ec;
}

std::error_code private_mode_set(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::error_code(errno, std::generic_category());
  if (S_ISLNK(st.st_mode) || (st.st_mode & kOthersBits) == 0) return {};
  if (::chmod(path.c_str(), st.st_mode & 07777 & ~kOthersBits) != 0) {
    return std::error_code(errno, std::generic_category());
  }
  return {};
}

}  // namespace corvane
