/*
 * Keeps each secret entry as one unencrypted file in a single private folder, under a name encoded
 * from the entry's. Reading, writing and deleting an entry first check that the folder is a real
 * directory closed to other users. A write goes to a temporary file that is synced and then
 * renamed over the entry, so a reader sees either the old text or the new, never a part. Failures
 * come back as errors that name the folder.
 */
#include "platform/secret_store_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <glib.h>

#include "base/private_files.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kSecretFilesRefused, "secrets.files_refused",
             "Fișierele de chei din {} nu pot fi folosite: {}",
             "The key files in {} can't be used: {}",
             "I file delle chiavi in {} non possono essere usati: {}",
             "Los archivos de claves de {} no se pueden usar: {}");
}  // namespace texts

AppError secret_files_refused(const std::filesystem::path& dir, std::string_view description) {
  return app_error_with_message(codes::secrets, i18n::tr(texts::kSecretFilesRefused, dir.string(), description));
}

namespace {

// Owns one descriptor and closes it on scope exit. release() gives it up and leaves -1, so code
// that closes by hand doesn't cause a second close.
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

// The errno of a failed fsync of the folder, or 0.
int sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return errno;
  return 0;
}

std::string temp_name() {
  // One generator per thread, so drawing a name needs no lock. The leading dot keeps a leftover
  // temporary file out of file_names.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".tmp-{:016x}", rng());
}

}  // namespace

// Encodes an entry name as a single path component: "a/b" becomes "a%2Fb", and a leading dot
// becomes "%2E", so no entry can be "." or ".." or look like a temporary file. '%' itself is
// written "%25", which keeps different names in different files.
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

AppError FileSecretStore::failure(std::string_view what, int err) const {
  return secret_files_refused(dir_, fmt::format("{}: {}", what, std::strerror(err)));
}

// With `create` false a missing folder passes, so reads and deletes on a store never written to
// succeed without making one. lstat doesn't follow a link, so a symlink in the folder's place is
// refused.
Status FileSecretStore::folder_check(bool create) const {
  struct stat st {};
  if (::lstat(dir_.c_str(), &st) != 0) {
    if (errno != ENOENT) return failure("stat", errno);
    if (!create) return {};  // holds nothing yet
    if (std::error_code ec = private_folders_create(dir_)) return failure("mkdir", ec.value());
    if (::lstat(dir_.c_str(), &st) != 0) return failure("stat", errno);
  }
  if (!S_ISDIR(st.st_mode)) return failure("not a folder", ENOTDIR);
  // Tests the group and other bits: 0755 leaves 055, so the folder is narrowed to 0700, while 0700
  // leaves 0 and passes.
  if ((st.st_mode & 077) != 0) {
    if (st.st_uid != ::geteuid() || ::chmod(dir_.c_str(), 0700) != 0) {
      return failure("the folder is open to other users", EPERM);
    }
  }
  return {};
}

Result<std::shared_ptr<FileSecretStore>> FileSecretStore::open(std::filesystem::path dir) {
  std::shared_ptr<FileSecretStore> store(new FileSecretStore(std::move(dir)));
  CV_CHECK(store->folder_check(true));
  return store;
}

// Touches nothing on disk, unlike open: the folder is first checked, or created, by a later
// operation.
std::shared_ptr<FileSecretStore> FileSecretStore::at(std::filesystem::path dir) {
  return std::shared_ptr<FileSecretStore>(new FileSecretStore(std::move(dir)));
}

// Returns the encoded file names, not the entry names.
Result<std::vector<std::string>> FileSecretStore::file_names() const {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir_.c_str());
  if (!d) {
    if (errno == ENOENT) return names;
    return failure("list", errno);
  }
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared first and saved before closedir can change it.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);  // entries never start with '.'
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return failure("list", err);
  return names;
}

Result<std::optional<std::string>> FileSecretStore::credential_get(std::string_view name) {
  CV_CHECK(folder_check(false));
  auto path = dir_ / file_name(name);
  // O_NOFOLLOW makes a symlink in the entry's place an error instead of reading its target.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return failure(fmt::format("open {}", file_name(name)), errno);
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(fmt::format("read {}", file_name(name)), errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // An empty file is valid and gives an empty text, distinct from the missing entry above.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return secret_files_refused(dir_, fmt::format("{}: Data is not UTF-8 encoded", file_name(name)));
  }
  return std::optional<std::string>(std::move(text));
}

Status FileSecretStore::credential_set(std::string_view name, std::string_view text) {
  CV_CHECK(folder_check(true));
  auto tmp = dir_ / temp_name();
  // O_EXCL refuses a name already in use, and mode 0600 makes the file private from its creation.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failure("create", errno);
  auto fail_and_clean = [&](std::string_view what) {
    // errno is saved first, as close and unlink may overwrite it.
    int err = errno;
    ::close(fd.release());
    ::unlink(tmp.c_str());
    return failure(what, err);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text; `done` advances by what was taken and the loop sends
    // the rest.
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_clean("write");
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the entry's name on an
  // incomplete file.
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
  // Makes the rename itself durable. An error here comes after the entry was already replaced.
  if (const int err = sync_dir(dir_)) return failure("fsync folder", err);
  return {};
}

Status FileSecretStore::credential_delete(std::string_view name) {
  CV_CHECK(folder_check(false));
  auto path = dir_ / file_name(name);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return failure(fmt::format("unlink {}", file_name(name)), errno);
  }
  if (const int err = sync_dir(dir_)) return failure("fsync folder", err);
  return {};
}

}  // namespace corvane
