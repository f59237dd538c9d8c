#pragma once
// Unpacks the tunnel program from its downloaded release archive (tar in
// gzip). Blocking file work: run it on the blocking pool.
#include <filesystem>

#include "i18n/text.hpp"
#include "base/result.hpp"

namespace corvane::telephony {

namespace texts {
extern const i18n::Text kCloudflaredMissing;
}  // namespace texts

// Writes the content of the archive's first regular-file entry whose last
// path component is exactly `cloudflared` to `target` (replaced when it
// exists), with mode 0755. No such entry: `network` "The cloudflared archive
// doesn't contain the expected executable."; any failure to read the
// archive or write the file: the `io` file-access error. A target left
// half-written by a failed copy is not removed here.
Status cloudflared_extract(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace corvane::telephony
