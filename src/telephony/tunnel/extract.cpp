/*
 * Takes one executable out of a gzip-compressed tar archive and writes it to a given path.
 * cloudflared_extract walks the entries until is_program_entry accepts one, and copy_entry then
 * streams that entry's data to disk. They share one libarchive reader that only moves forward, so
 * an entry's data has to be read before the next header is requested. Paths inside the archive
 * serve for matching alone and never decide where the output goes.
 */
#include "telephony/tunnel/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>

#include "util/text.hpp"

namespace corvane::telephony {

namespace texts {
CORVANE_TEXT(kCloudflaredMissing, "telephony.tunnel.archive_missing",
             "Arhiva cloudflared nu conține executabilul așteptat.",
             "The cloudflared archive doesn't contain the expected executable.",
             "L'archivio cloudflared non contiene l'eseguibile previsto.",
             "El archivo comprimido de cloudflared no contiene el ejecutable esperado.");
}  // namespace texts

namespace {

constexpr std::size_t kGzipInputBuffer = 32768;
constexpr std::string_view kProgramName = "cloudflared";

// Frees the reader, and with it the open archive file, on every way out of cloudflared_extract.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

AppError archive_io_error(archive* a) {
  // libarchive can answer null when it has no message, and a string_view can't be built from a
  // null pointer.
  const char* text = archive_error_string(a);
  return app_error_from_io(text ? std::string_view(text) : std::string_view("archive read failed"));
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = util::utf8_next(s, i);
    if (!c.valid) return false;
    i += c.size;
  }
  return true;
}

// The entry is a plain file (tar type '0' or NUL; not a link of any kind)
// whose last path component is the program's name.
bool is_program_entry(archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  if (!path) return false;
  std::string_view p(path);
  const auto slash = p.rfind('/');
  // "./bin/cloudflared" gives "cloudflared", and a path without a slash is taken whole. A path
  // that ends in a slash gives an empty name, which doesn't match.
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // Hard links are tested on their own because such an entry can still carry the regular file
  // type; it would have no contents of its own to copy.
  return valid_utf8(name) && name == kProgramName && archive_entry_filetype(entry) == AE_IFREG &&
         archive_entry_hardlink(entry) == nullptr && archive_entry_symlink(entry) == nullptr;
}

// The reader must stand just after the header of the wanted entry. A failure once the file is open
// leaves an empty or partial target behind.
Status copy_entry(archive* a, const std::filesystem::path& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return app_error_from_io(std::error_code(errno, std::generic_category()));
  // A program left by an earlier download keeps its inode: make it runnable
  // too, by its user alone.
  if (::fchmod(fd, 0700) != 0) {
    // Saved first, because close() may change errno.
    const int err = errno;
    ::close(fd);
    return app_error_from_io(std::error_code(err, std::generic_category()));
  }
  char buf[65536];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ::close(fd);
      return archive_io_error(a);
    }
    for (la_ssize_t done = 0; done < n;) {
      // A write may take only part of the block, so `done` moves on by what was taken and the rest
      // is offered again.
      const ssize_t w = ::write(fd, buf + done, std::size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return app_error_from_io(std::error_code(err, std::generic_category()));
      }
      done += w;
    }
  }
  if (::close(fd) != 0) return app_error_from_io(std::error_code(errno, std::generic_category()));
  return Status{};
}

}  // namespace

Status cloudflared_extract(const std::filesystem::path& archive_path, const std::filesystem::path& target) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return app_error_from_io("archive reader could not be created");
  // Only gzip and tar are enabled, so an archive in another format ends in an error instead of
  // being read.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), kGzipInputBuffer) != ARCHIVE_OK) {
    return archive_io_error(a.get());
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry, so only harder failures stop the walk.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return archive_io_error(a.get());
    // The first match decides: its copy result is the answer, and later entries aren't looked at.
    if (is_program_entry(entry)) return copy_entry(a.get(), target);
  }
  return app_error_with_message(codes::network, i18n::tr(texts::kCloudflaredMissing));
}

}  // namespace corvane::telephony
