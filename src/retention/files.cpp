#include "retention/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <unordered_set>

#include "db/maintenance.hpp"
#include "lib/log.hpp"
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

bool is_id_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Ids packed in a word each: an 8-byte token is looked up without building
// a string.
std::uint64_t pack(const char* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, kIdLength);
  return v;
}

bool line_names_id(std::string_view line, const std::unordered_set<std::uint64_t>& ids) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    if (!is_id_char(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && is_id_char(static_cast<unsigned char>(line[j]))) ++j;
    if (j - i == kIdLength && ids.count(pack(line.data() + i))) return true;
    i = j;
  }
  return false;
}

bool read_whole(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

// One file: read, drop the lines, write back in place (never created anew).
std::uint64_t scrub_file(const fs::path& path, const std::unordered_set<std::uint64_t>& ids) {
  std::string text;
  if (!read_whole(path, text)) return 0;
  std::string kept;
  std::uint64_t dropped = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + start, end - start);
    if (line_names_id(line, ids)) {
      if (dropped == 0) kept.assign(text.data(), start);
      ++dropped;
    } else if (dropped > 0) {
      kept.append(line);
    }
    start = end;
  }
  if (dropped == 0) return 0;
  const std::string out = util::utf8_lossy(kept);
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    log::warn(kModule, "jurnalul nu a putut fi curățat: {}", std::strerror(errno));
    return 0;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      log::warn(kModule, "jurnalul nu a putut fi curățat: {}", std::strerror(err));
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) {
    log::warn(kModule, "jurnalul nu a putut fi curățat: {}", std::strerror(errno));
    return 0;
  }
  return dropped;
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
  std::unordered_set<std::uint64_t> set;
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
  for (const auto& id : purged.ids) candidates.push_back(folder / (id + ".wav"));
  const std::uint64_t total = candidates.size();

  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (!ec) {
    std::set<fs::path> handled;
    for (std::uint64_t i = 0; i < total; ++i) {
      std::error_code ce;
      fs::path real = fs::canonical(candidates[i], ce);
      if (!ce && handled.insert(real).second) {
        const auto rel = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
        if (rel.first != root.end() || rel.second == real.end()) {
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
  if (recording_path) out.emplace_back(*recording_path);
  fs::path own = folder / (id + ".wav");
  if (!recording_path || fs::path(*recording_path).compare(own) != 0) out.push_back(std::move(own));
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
