#pragma once
// Serving recordings to the interface, shared by both shell back-ends: a
// requested name is resolved inside the real recordings folder (nothing
// outside it, however reached, is handed out) and an HTTP byte range is
// applied so the audio player can seek.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace corvane::shell {

// Where a requested (already decoded) name leads.
struct RecordingLookup {
  int status = 200;  // 200 found; 403 refused; 404 no such file
  std::filesystem::path file;  // the real path, when found
};
// A name relative to the folder, or an absolute path that lies inside it.
// Refused (403): an empty name, a NUL, any ".." component, and any path
// whose real path (symbolic links followed) is not below the real folder.
// A missing file or a folder is 404.
RecordingLookup recording_lookup(const std::filesystem::path& recordings_dir, std::string_view name);

// An HTTP "Range" header applied to a body of `size` bytes.
struct RangeDecision {
  enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0;  // inclusive
  std::uint64_t last = 0;   // inclusive; meaningful for `partial`
};
// "bytes=a-b", "bytes=a-" and "bytes=-n" (one range). An absent, malformed,
// non-byte or multi-range header serves the whole body; a range that starts
// past the end (or a zero suffix, or any range of an empty body) is
// unsatisfiable; an end past the body is cut to the body.
RangeDecision parse_byte_range(std::optional<std::string_view> header, std::uint64_t size);

// A complete answer for a recording request.
struct FileResponse {
  int status = 200;  // 200, 206, 403, 404, 416, 500
  std::string content_type;
  std::string content_range;  // "bytes a-b/size" (206) or "bytes */size" (416)
  std::uint64_t total_size = 0;
  std::string body;           // the whole file or the range
};
FileResponse recording_response(const std::filesystem::path& recordings_dir, std::string_view name,
                                std::optional<std::string_view> range_header);

// Content type of a recording by its extension.
std::string_view recording_content_type(const std::filesystem::path& file);

}  // namespace corvane::shell
