#include "retention/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_set>

#include "db/maintenance.hpp"
#include "base/log.hpp"
#include "base/path_inside.hpp"
#include "util/text.hpp"

namespace corvane::retention {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "retention";
constexpr std::uint64_t kProgressEvery = 50;
constexpr std::size_t kIdLength = 8;
// File times lag the fine clock by up to a kernel tick: a file counts as
// written during the sweep from a little before its start.
constexpr auto kSweepMargin = std::chrono::seconds(2);

// ASCII letters and digits: the bytes an id is made of.
constexpr std::array<bool, 256> kIdChars = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  return t;
}();

using IdSet = std::unordered_set<std::uint64_t>;

// Ids packed in a word each: an 8-byte token is looked up without building
// a string.
std::uint64_t pack(const char* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, kIdLength);
  return v;
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

// The lines (each with its line feed) holding one of the ids as a whole
// run of letters and digits, in order. One pass over the text: a line feed
// is no letter or digit, so no run crosses a line.
std::vector<Span> lines_naming(std::string_view text, const IdSet& ids) {
  std::vector<Span> out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && !kIdChars[bytes[i]]) ++i;
    const std::size_t run = i;
    while (i < n && kIdChars[bytes[i]]) ++i;
    if (i - run != kIdLength || !ids.count(pack(text.data() + run))) continue;
    const std::size_t before = text.rfind('\n', run);
    const std::size_t after = text.find('\n', i);
    out.push_back(Span{before == std::string_view::npos ? 0 : before + 1,
                       after == std::string_view::npos ? n : after + 1});
    i = out.back().end;
  }
  return out;
}

// A file mapped read-only for one scan (the log files are only rewritten
// by the scrub, which unmaps first).
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      ok_ = true;
      size_ = static_cast<std::size_t>(st.st_size);
      if (size_ > 0) {
        data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data_ == MAP_FAILED) {
          data_ = nullptr;
          ok_ = false;
        } else {
          ::madvise(data_, size_, MADV_SEQUENTIAL);
        }
      }
    }
    ::close(fd);
  }
  ~MappedFile() { unmap(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return ok_; }
  std::string_view text() const { return {static_cast<const char*>(data_), data_ ? size_ : 0}; }
  void unmap() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

bool scrub_failed(int err) {
  log::warn(kModule, "jurnalul nu a putut fi curățat: {}", std::strerror(err));
  return false;
}

// Writes `text` over the file from `from` on (the bytes before are already
// these) and cuts it to the text's length: rewritten in place, never
// created anew, and no truncation to nothing that would make the file
// system flush it at close.
bool rewrite_from(const fs::path& path, std::string_view text, std::size_t from) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return scrub_failed(errno);
  for (std::size_t done = from; done < text.size();) {
    const ssize_t w = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return scrub_failed(err);
    }
    done += static_cast<std::size_t>(w);
  }
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    const int err = errno;
    ::close(fd);
    return scrub_failed(err);
  }
  if (::close(fd) != 0) return scrub_failed(errno);
  return true;
}

// One file: drop the lines, write the rest back (as valid UTF-8) in place.
std::uint64_t scrub_file(const fs::path& path, const IdSet& ids) {
  MappedFile file(path);
  if (!file.ok()) return 0;
  const std::string_view text = file.text();
  const std::vector<Span> dropped = lines_naming(text, ids);
  if (dropped.empty()) return 0;
  std::string kept;
  kept.reserve(text.size());
  std::size_t start = 0;
  for (const Span& line : dropped) {
    util::utf8_lossy_append(kept, text.substr(start, line.begin - start));
    start = line.end;
  }
  util::utf8_lossy_append(kept, text.substr(start));
  const std::size_t same =
      static_cast<std::size_t>(std::mismatch(kept.begin(), kept.end(), text.begin(), text.end()).first - kept.begin());
  file.unmap();
  return rewrite_from(path, kept, same) ? dropped.size() : 0;
}

bool is_plain_file(const fs::path& path, std::uint64_t& size) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

}  // namespace

std::uint64_t retention_scrub_logs(const fs::path& folder, const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  IdSet set;
  for (const auto& id : ids)
    if (id.size() == kIdLength) set.insert(pack(id.data()));
  if (set.empty()) return 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".log") continue;
    std::error_code fe;
    if (!it->is_regular_file(fe) || fe) continue;
    log::file_rewrite_paused(path, [&] { total += scrub_file(path, set); });
  }
  return total;
}

FilesRemoved retention_delete_recordings(const AppState& state, const db::DeletedCalls& purged,
                                         const DeleteProgress& progress) {
  FilesRemoved out;
  if (purged.ids.empty()) return out;
  const fs::path& folder = state.dirs.recordings;
  std::vector<fs::path> candidates;
  candidates.reserve(purged.recording_paths.size() + purged.ids.size());
  for (const auto& p : purged.recording_paths) candidates.emplace_back(p);
  for (const auto& id : purged.ids) {
    if (auto own = path_inside(folder, id + ".wav")) candidates.push_back(std::move(*own));
  }
  const std::uint64_t total = candidates.size();

  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    std::set<fs::path> handled;
    for (std::uint64_t i = 0; i < total; ++i) {
      std::error_code ce;
      fs::path real = fs::canonical(candidates[i], ce);
      if (!ce && handled.insert(real).second) {
        if (!path_within(folder, real)) {
          log::warn(kModule, "înregistrare în afara folderului de înregistrări, ignorată");
        } else {
          std::error_code se;
          const auto size = fs::file_size(real, se);
          if (std::remove(real.c_str()) == 0) {
            ++out.files;
            out.bytes += se ? 0 : size;
          } else {
            log::warn(kModule, "nu am putut șterge înregistrarea: {}", std::strerror(errno));
          }
        }
      }
      if ((i + 1) % kProgressEvery == 0 || i + 1 == total) progress(i + 1, total);
    }
  }
  retention_scrub_logs(state.dirs.logs, purged.ids);
  if (auto st = db::db_maintenance(*state.db); !st)
    log::warn(kModule, "ștergere: spațiul bazei nu a putut fi recuperat: {}", st.error().text());
  return out;
}

FilesRemoved recordings_sweep_orphans(const AppState& state) {
  FilesRemoved out;
  // Anything written from here on belongs to a call that started meanwhile.
  const auto started = fs::file_time_type::clock::now() - kSweepMargin;
  auto refs = db::db_calls_recording_refs(*state.db);
  if (!refs) return out;
  std::unordered_set<std::string> keep;
  for (const auto& [id, path] : *refs) {
    keep.insert(id + ".wav");
    if (path) keep.insert(util::utf8_lossy(fs::path(*path).filename().string()));
  }
  std::error_code ec;
  fs::directory_iterator it(state.dirs.recordings, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code fe;
    const auto status = it->symlink_status(fe);
    if (fe || !fs::is_regular_file(status)) continue;
    const std::string name = util::utf8_lossy(it->path().filename().string());
    if (keep.count(name)) continue;
    const auto mtime = it->last_write_time(fe);
    if (fe || mtime >= started) continue;
    if (name.size() == kIdLength + 4 && name.ends_with(".wav") && state.engine.sessions &&
        state.engine.sessions->live_call_find(std::string_view(name).substr(0, kIdLength)))
      continue;
    const auto size = it->file_size(fe);
    if (std::remove(it->path().c_str()) == 0) {
      ++out.files;
      out.bytes += fe ? 0 : size;
    }
  }
  return out;
}

std::vector<fs::path> call_recording_candidates(const fs::path& folder, const std::string& id,
                                                const std::optional<std::string>& recording_path) {
  std::vector<fs::path> out;
  // Only files inside the recordings folder count: a stored path or id
  // altered to lead elsewhere names nothing of this call's.
  if (recording_path) {
    if (auto inside = path_within(folder, *recording_path)) out.push_back(std::move(*inside));
  }
  auto own = path_inside(folder, id + ".wav");
  if (own && (!recording_path || fs::path(*recording_path).compare(*own) != 0)) out.push_back(std::move(*own));
  return out;
}

std::pair<std::uint64_t, std::uint64_t> calls_recordings_size(
    const fs::path& folder, const std::vector<std::pair<std::string, std::optional<std::string>>>& calls) {
  std::uint64_t with = 0;
  std::uint64_t bytes = 0;
  for (const auto& [id, path] : calls) {
    bool any = false;
    for (const auto& c : call_recording_candidates(folder, id, path)) {
      std::uint64_t size = 0;
      if (is_plain_file(c, size)) {
        any = true;
        bytes += size;
      }
    }
    if (any) ++with;
  }
  return {with, bytes};
}

Result<std::uint64_t> calls_discard_tests(const AppState& state, const std::vector<std::string>& ids) {
  const Settings settings = app_state_settings(state);
  if (settings.test_retention != TestRetention::discard || ids.empty()) return std::uint64_t{0};
  CV_TRY(purged, db::db_calls_delete_tests(*state.db, ids));
  retention_delete_recordings(state, purged, [](std::uint64_t, std::uint64_t) {});
  return static_cast<std::uint64_t>(purged.ids.size());
}

}  // namespace corvane::retention
