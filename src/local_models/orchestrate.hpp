#pragma once
// Brings one catalogue model onto this computer: the model-file rows fetch
// their plan into the model's folder, run their engine's preparation and
// last write the ready marker; the local LLM server's rows are pulled into
// the server's own store. A row without an engine is refused.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "local_models/catalog.hpp"
#include "local_models/download.hpp"
#include "models/events/event_sink.hpp"
#include "providers/http/client.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace corvane::local_models {

class LocalModelsRuntime;

// Called with the state ("downloading" or "verifying"), the bytes done and
// the total when known.
using LocalProgressFn = std::function<void(LocalProgressState, std::uint64_t, std::optional<std::uint64_t>)>;

struct ModelDownloadRequest {
  CatalogEntry row;
  // The shared espeak-ng data archive a Piper row fetches while the data is
  // missing (the commands hand the published one).
  DownloadItem espeak_archive;
  // `local_llm_endpoint` when the download was asked for (server rows).
  std::string endpoint;
  runtime::CancelToken cancel;
  LocalProgressFn progress;
};

// The local LLM server's pull answer, one JSON line after another: the
// per-layer byte counts become progress reports (at most one per
// `kPullReportInterval`, every finishing line at once), a line with
// `error` fails the pull, and "success" finishes it. Only the unfinished
// last line is kept, at most `kPullLineLimit` bytes of it.
inline constexpr std::chrono::milliseconds kPullReportInterval{250};
inline constexpr std::size_t kPullLineLimit = 1u << 20;
// The longest wait for the next piece of the pull's answer.
inline constexpr std::chrono::seconds kPullSilenceLimit{120};

class OllamaPullReader {
 public:
  explicit OllamaPullReader(runtime::TimePoint now);
  Status feed(std::string_view bytes, runtime::TimePoint now, const LocalProgressFn& progress);
  bool finished() const { return finished_; }

 private:
  Status line(std::string_view text, runtime::TimePoint now, const LocalProgressFn& progress);

  std::string buffer_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> layers_;  // digest -> (completed, total)
  runtime::TimePoint last_report_;
  bool finished_ = false;
};

// Pulls the row's tag into the server at `base` (its address without
// "/v1"), reporting through `progress`; the limits run on the client's
// clock.
boost::asio::awaitable<Status> ollama_pull(runtime::Runtime& rt, const HttpClient& http, std::string base, std::string tag,
                                           runtime::CancelToken cancel, LocalProgressFn progress);

// Asks the server to forget a model; one it no longer has is no failure.
boost::asio::awaitable<Status> ollama_model_delete(const HttpClient& http, std::string base, std::string tag);

// Only the transfer listens to the cancel: once the files are in, the
// preparation and the marker run to their end.
boost::asio::awaitable<Status> local_model_download(runtime::Runtime& rt, std::shared_ptr<LocalModelsRuntime> lm,
                                                    ModelDownloadRequest request);

// Fetches the espeak-ng data archive (when the shared data is not ready)
// and unpacks it, under one process-wide lock so that two voices never work
// on `_shared` together; a left-over archive is unpacked as well. Used by
// the downloads and the Piper imports.
boost::asio::awaitable<Status> espeak_data_ensure(runtime::Runtime& rt, LocalModelsRuntime& lm,
                                                  const DownloadItem& archive, runtime::CancelToken cancel,
                                                  DownloadProgressFn progress);

}  // namespace corvane::local_models
