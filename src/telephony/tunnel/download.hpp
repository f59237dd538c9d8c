#pragma once
// Obtaining the tunnel program: the latest release's asset with its
// published SHA-256, the addresses the download may come from, the download
// streamed to a partial file and hashed as it is written, and the hash of a
// program file already in place. Nothing unverified is ever installed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "i18n/text.hpp"
#include "base/result.hpp"
#include "providers/http/client.hpp"
#include "models/transfer/bundle_hashing.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony {

namespace texts {
extern const i18n::Text kChecksumMismatch;
extern const i18n::Text kDownloadFailed;
extern const i18n::Text kDownloadInterrupted;
}  // namespace texts

inline constexpr std::string_view kGithubReleasesApi = "https://api.github.com";
// A program counts as present only above this size (and with its hash).
inline constexpr std::uintmax_t kProgramMinBytes = 1'000'000;

// The release asset for this machine: "cloudflared-linux-amd64" (arm64 on
// aarch64).
std::string_view tunnel_asset_name();

// Where the program may be downloaded from: under GitHub's API, the asset on
// github.com and GitHub's release-asset hosts, all https; under an
// overridden API base, only that base's origin.
struct AssetUrlPolicy {
  std::optional<std::string> origin;  // the override's origin, none for GitHub
  // The asset address named by the release.
  bool asset_allowed(std::string_view url) const;
  // A redirect's target.
  bool redirect_allowed(std::string_view url) const;
};
AssetUrlPolicy asset_url_policy(std::string_view release_base);

struct DownloadPlan {
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// The asset's address and checksum from a latest-release answer: none
// unless the named asset exists with a digest "sha256:" + 64 hex digits
// (upper case is lowered).
std::optional<DownloadPlan> download_plan_read(std::string_view release_json, std::string_view asset);

// GET {base}/repos/cloudflare/cloudflared/releases/latest (20 s). Any
// failure, or an asset without a usable digest or address, is the
// `network` checksum message: nothing is downloaded then.
boost::asio::awaitable<Result<DownloadPlan>> release_plan_fetch(const HttpClient& http, std::string base,
                                                                std::string_view asset);

// The partial file being written: every byte goes to the file and to the
// running SHA-256. Blocking.
class DownloadFile {
 public:
  // Creates (or truncates) the file, mode 0700.
  static Result<DownloadFile> create(const std::filesystem::path& path);
  DownloadFile(DownloadFile&& o) noexcept;
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile();
  Status write(std::string_view bytes);
  // Closes the file; the digest of everything written, in lower-case hex.
  Result<std::string> finish();
  std::uint64_t written() const { return written_; }

 private:
  explicit DownloadFile(int fd);
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::unique_ptr<transfer::RunningSha256> sha_;
};

// The file's SHA-256 in lower-case hex; the `io` error when unreadable.
// Blocking.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// The program counts as present: larger than kProgramMinBytes and its hash
// equal to `stored`. Blocking.
bool program_present(const std::filesystem::path& program, const std::optional<std::string>& stored);

// Streams `url` into `part` (following at most 5 redirects that `policy`
// allows), hashing as it writes, reporting the fraction (when the length is
// known) at most once per 1 %, and answers the digest. 60 s without a byte
// is an interruption. The partial file stays on failure (the caller removes
// it). Disk work runs on the runtime's blocking pool.
boost::asio::awaitable<Result<std::string>> asset_download(runtime::Runtime& rt, const HttpClient& http,
                                                           std::string url, const AssetUrlPolicy& policy,
                                                           std::filesystem::path part,
                                                           std::function<void(float)> progress);

}  // namespace corvane::telephony
