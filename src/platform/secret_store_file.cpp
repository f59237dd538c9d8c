#include "platform/secret_store_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <glib.h>

namespace corvane {
namespace {

AppError failure(std::string_view what, int err) {
  return secret_store_refused(fmt::format("Platform secure storage failure: {}: {}", what, std::strerror(err)));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return failure("fsync folder", errno);
  return {};
}

std::string temp_name() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".tmp-{:016x}", rng());
}

}  // namespace

std::string FileSecretStore::file_name(std::string_view entry) {
  std::string out;
  out.reserve(entry.size());
  for (std::size_t i = 0; i < entry.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(entry[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  if (out.empty()) out.push_back('%');  // the empty name still gets a file of its own
  return out;
}

Result<std::shared_ptr<FileSecretStore>> FileSecretStore::open(std::filesystem::path dir) {
  std::error_code ec;
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return failure("mkdir", errno);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return failure("stat", errno);
  if (!S_ISDIR(st.st_mode)) return failure("not a folder", ENOTDIR);
  if ((st.st_mode & 077) != 0) {
    if (st.st_uid != ::geteuid() || ::chmod(dir.c_str(), 0700) != 0) {
      return failure("the folder is open to other users", EPERM);
    }
  }
  return std::shared_ptr<FileSecretStore>(new FileSecretStore(std::move(dir)));
}

Result<std::optional<std::string>> FileSecretStore::credential_get(std::string_view name) {
  auto path = dir_ / file_name(name);
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return failure("open", errno);
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("read", errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return secret_store_refused("Data is not UTF-8 encoded");
  }
  return std::optional<std::string>(std::move(text));
}

Status FileSecretStore::credential_set(std::string_view name, std::string_view text) {
  auto tmp = dir_ / temp_name();
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failure("create", errno);
  auto fail_and_clean = [&](std::string_view what) {
    int err = errno;
    ::close(fd.release());
    ::unlink(tmp.c_str());
    return failure(what, err);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_clean("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail_and_clean("fsync");
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return failure("close", err);
  }
  auto path = dir_ / file_name(name);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return failure("rename", err);
  }
  return sync_dir(dir_);
}

Status FileSecretStore::credential_delete(std::string_view name) {
  auto path = dir_ / file_name(name);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return failure("unlink", errno);
  }
  return sync_dir(dir_);
}

}  // namespace corvane
