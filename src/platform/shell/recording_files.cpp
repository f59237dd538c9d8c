/*
 * Turns a requested recording name and an optional Range header into a finished HTTP answer held
 * in memory. recording_response drives the rest: recording_lookup settles the name to a real path
 * or a refusal, parse_byte_range settles which bytes to send, and the file is then opened and read
 * once. Each stage can end the answer early with its own status, so the later ones may rely on
 * what the earlier ones checked. No state is kept between calls.
 */
#include "platform/shell/recording_files.hpp"

#include <charconv>
#include <fstream>

#include "base/log.hpp"
#include "base/log_text.hpp"

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {

// The whole text must be digits. For an unsigned target from_chars accepts no sign, and it reports
// a value beyond 64 bits as an error, so "+5", "5x" and a 30-digit number all give none.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when `inner` equals `outer` or lies below it (both real paths).
bool is_within(const fs::path& outer, const fs::path& inner) {
  // Compares whole path components, not characters: "/data/rec-old/a.wav" is not within
  // "/data/rec", because "rec-old" differs from "rec" as a component.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    // Running out of `inner` first means it is a parent of `outer`, not something inside it.
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

RecordingLookup recording_lookup(const fs::path& recordings_dir, std::string_view name) {
  // An embedded NUL would end the path early once it reaches the system calls, so the file opened
  // would differ from the name that was checked.
  if (name.empty() || name.find('\0') != std::string_view::npos) return {403, {}};
  fs::path requested(name);
  for (const auto& part : requested) {
    if (part == "..") return {403, {}};
  }
  std::error_code ec;
  // canonical() needs an existing path, so a missing recordings folder ends here as 404.
  fs::path root = fs::canonical(recordings_dir, ec);
  if (ec) return {404, {}};
  fs::path candidate = requested;
  if (requested.is_absolute()) {
    // Outside the folder as written (or as resolved): refused, whether or
    // not it exists.
    fs::path lexical = requested.lexically_normal();
    // An absolute name may be spelled through the configured folder or through its resolved form.
    // The two differ when the folder is itself reached by a link, so either spelling passes this
    // first test.
    if (!is_within(fs::absolute(recordings_dir, ec).lexically_normal(), lexical) && !is_within(root, lexical)) {
      return {403, {}};
    }
  } else {
    candidate = root / requested;
  }
  // The real path decides: a link inside the folder that leads out of it is
  // refused.
  fs::path real = fs::canonical(candidate, ec);
  if (ec) return {404, {}};
  // Checked before the file type, so a link leading outside gives 403 whatever it points to. The
  // folder itself counts as within itself and needs its own test.
  if (!is_within(root, real) || real == root) return {403, {}};
  if (!fs::is_regular_file(real, ec)) return {404, {}};
  return {200, real};
}

RangeDecision parse_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  using K = RangeDecision::Kind;
  if (!header) return {};
  std::string_view h = trim(*header);
  constexpr std::string_view unit = "bytes=";
  if (h.size() < unit.size()) return {};
  for (std::size_t i = 0; i < unit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(h[i])) != unit[i]) return {};
  }
  std::string_view spec = trim(h.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return {};  // several ranges: whole body
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view a = trim(spec.substr(0, dash));
  std::string_view b = trim(spec.substr(dash + 1));
  // Suffix form, the last n bytes: "bytes=-500" of 2000 bytes gives 1500-1999. A suffix longer
  // than the body is cut to it, so "bytes=-5000" gives 0-1999.
  if (a.empty()) {
    auto n = parse_u64(b);
    if (!n) return {};
    if (*n == 0 || size == 0) return {K::unsatisfiable, 0, 0};
    std::uint64_t len = std::min(*n, size);
    return {K::partial, size - len, size - 1};
  }
  auto first = parse_u64(a);
  if (!first) return {};
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = parse_u64(b);
    // A reversed range such as "9-5" is malformed, not unsatisfiable. This is tested before the
    // size, so it yields the whole body even when 9 lies past the end.
    if (!last || *last < *first) return {};
  }
  if (*first >= size) return {K::unsatisfiable, 0, 0};
  // The check above guarantees size > first, so size - 1 cannot wrap. With 2000 bytes,
  // "bytes=1900-5000" becomes 1900-1999.
  std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  return {K::partial, *first, end};
}

std::string_view recording_content_type(const fs::path& file) {
  std::string ext = file.extension().string();
  // Lowercased through unsigned char, since tolower is undefined for negative char values; ".WAV"
  // then matches ".wav".
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".wav") return "audio/wav";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".ogg" || ext == ".opus") return "audio/ogg";
  if (ext == ".webm") return "audio/webm";
  if (ext == ".m4a") return "audio/mp4";
  if (ext == ".flac") return "audio/flac";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

FileResponse recording_response(const fs::path& recordings_dir, std::string_view name,
                                std::optional<std::string_view> range_header) {
  FileResponse r;
  RecordingLookup found = recording_lookup(recordings_dir, name);
  if (found.status != 200) {
    if (found.status == 403) log::error("platform/shell", "înregistrare refuzată (în afara dosarului): {}", log::outside_text(name));
    r.status = found.status;
    return r;
  }
  std::error_code ec;
  std::uint64_t size = fs::file_size(found.file, ec);
  if (ec) {
    r.status = 404;
    return r;
  }
  r.total_size = size;
  r.content_type = std::string(recording_content_type(found.file));
  RangeDecision range = parse_byte_range(range_header, size);
  if (range.kind == RangeDecision::Kind::unsatisfiable) {
    r.status = 416;
    r.content_range = "bytes */" + std::to_string(size);
    return r;
  }
  std::uint64_t first = 0;
  std::uint64_t count = size;
  if (range.kind == RangeDecision::Kind::partial) {
    first = range.first;
    // Both ends are inclusive, hence the + 1: "bytes=0-0" reads one byte.
    count = range.last - range.first + 1;
    r.status = 206;
    r.content_range = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                      std::to_string(size);
  }
  std::ifstream in(found.file, std::ios::binary);
  if (!in) {
    r.status = 404;
    // The 206 headers were already filled in, so the range is dropped again when the file cannot
    // be opened.
    r.content_range.clear();
    return r;
  }
  r.body.resize(count);
  in.seekg(static_cast<std::streamoff>(first));
  in.read(r.body.data(), static_cast<std::streamsize>(count));
  if (static_cast<std::uint64_t>(in.gcount()) != count) {
    // The file shrank while being read.
    r.status = 500;
    r.body.clear();
    r.content_range.clear();
  }
  return r;
}

}  // namespace corvane::shell
