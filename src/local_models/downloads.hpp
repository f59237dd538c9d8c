#pragma once
// What the application knows of the model downloads: the running ones (each
// with its cancellation token and a progress record of its own) and the
// text of each model's last failed download. Lives in the application state.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "runtime/cancel_token.hpp"
#include "runtime/poison_mutex.hpp"

namespace corvane::local_models {

struct DownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};

// One running download's progress: nothing before its first report.
struct ProgressCell {
  PoisonMutex mu;
  std::optional<DownloadProgress> value;
};

struct RunningDownload {
  runtime::CancelToken cancel;
  std::shared_ptr<ProgressCell> progress = std::make_shared<ProgressCell>();
};

// Lock order: `jobs_mu`, then one progress lock; `errors_mu` never together
// with `jobs_mu`.
struct LocalDownloads {
  PoisonMutex jobs_mu;
  std::map<std::string, RunningDownload> jobs;
  PoisonMutex errors_mu;
  std::map<std::string, std::string> errors;
};

}  // namespace corvane::local_models
