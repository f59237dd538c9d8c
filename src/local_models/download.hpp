#pragma once
// Fetches the files of a download plan one after another, each into a
// partial file (".part") that gets its final name only once it is complete
// and checked; an interrupted download (cancel, stall, dropped connection,
// exit) resumes from the partial file's length with a `Range` request.
// Bodies are streamed to disk and into the digest, never held.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "providers/http/client.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/runtime.hpp"
#include "models/transfer/bundle_hashing.hpp"

namespace corvane::local_models {

struct DownloadItem {
  std::optional<std::uint64_t> size;
  std::string url;
  std::filesystem::path destination;
  std::optional<std::string> sha256;  // hexadecimal, compared ignoring case
  bool operator==(const DownloadItem&) const = default;
};
using DownloadPlan = std::vector<DownloadItem>;

// Called with (verifying, done bytes of the whole plan, plan total).
using DownloadProgressFn = std::function<void(bool, std::uint64_t, std::optional<std::uint64_t>)>;

// The longest wait for the next piece of a body.
inline constexpr std::chrono::seconds kChunkSilenceLimit{60};
// At most one progress report per this while bytes stream.
inline constexpr std::chrono::milliseconds kProgressInterval{250};
// Redirects a model-file request follows.
inline constexpr int kMaxRedirects = 5;

// Every item in place at its destination, or the error of the first item
// that failed (later items untouched). Limits run on the client's clock.
boost::asio::awaitable<Status> download_model_files(runtime::Runtime& rt, const HttpClient& http,
                                                    const DownloadPlan& plan, runtime::CancelToken cancel,
                                                    DownloadProgressFn progress);

// Checks a completed partial file (digest from `sha` when given, else read
// from the file) and renames it to the destination; the written count.
boost::asio::awaitable<Result<std::uint64_t>> finish_model_file(runtime::Runtime& rt, const DownloadItem& item,
                                                               std::filesystem::path partial,
                                                               std::unique_ptr<transfer::RunningSha256> sha,
                                                               std::uint64_t written, std::uint64_t done_before,
                                                               std::optional<std::uint64_t> total,
                                                               const DownloadProgressFn& progress);

// The running digest of a whole file, on the blocking pool.
boost::asio::awaitable<Result<std::unique_ptr<transfer::RunningSha256>>> file_sha256_state(
    runtime::Runtime& rt, std::filesystem::path path);

}  // namespace corvane::local_models
