#pragma once
// Local-model work that computes for long or waits on files runs on the
// runtime's pool of blocking workers, never on a network thread. A job owns
// its inputs, runs once on one worker, and hands back one result (or, for a
// synthesis, streams `SynthChunk` items on an unbounded channel that ends
// when the job lets go of its sender). A worker that dies becomes the
// starter's `internal` error.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "i18n/text.hpp"
#include "base/app_error.hpp"
#include "base/result.hpp"
#include "providers/http/streams.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/runtime.hpp"
#include "models/transfer/bundle_hashing.hpp"

namespace corvane::local_models {

namespace asio = boost::asio;

// One item of a local synthesis stream: 16-bit mono samples at their rate,
// or the error that ends the stream.
using SynthChunk = AudioStreamItem;
using SynthStream = AudioStream;

namespace texts {
extern const i18n::Text kJobInterrupted;  // "operație întreruptă: {}"
extern const i18n::Text kFileCheckFailed;  // "verificarea fișierului: {}"
}  // namespace texts

// Runs `f` (returning Result<T> or Status) on the blocking pool. A job that
// throws becomes `internal` with `dead` holding the failure's text.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(runtime::Runtime& rt, F f,
                                                       const i18n::Text& dead = texts::kJobInterrupted) {
  using R = std::invoke_result_t<F&>;
  std::string failure;
  try {
    auto op = rt.spawn_blocking(std::move(f));
    co_return co_await std::move(op);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) throw;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return R(app_error_with_message(codes::internal, i18n::tr(dead, failure)));
}

// Starts a synthesis job on the blocking pool and returns at once: the job
// streams its items itself; a job that dies simply ends its stream.
void synthesis_job_spawn(runtime::Runtime& rt, std::function<void()> job);

// Runs `body` as a task of its own that a cancel of `cancel` aborts at
// whatever it waits on; none when it was aborted so.
template <class T>
asio::awaitable<std::optional<T>> run_cancellable(runtime::Runtime& rt, runtime::CancelToken cancel,
                                                  asio::awaitable<T> body) {
  auto task = std::make_shared<runtime::JoinHandle<T>>(rt.spawn(std::move(body), {runtime::current_language_override()}));
  const std::uint64_t cancel_id = cancel.on_cancel([weak = std::weak_ptr(task)] {
    if (auto t = weak.lock()) t->abort();
  });
  std::optional<T> out;
  try {
    auto join = task->join();
    out.emplace(co_await std::move(join));
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) throw;
  }
  if (cancel_id) cancel.remove(cancel_id);
  // A task that ended on the abort's failure (a read broken off) was cancelled all the same.
  if (cancel.is_cancelled()) out.reset();
  co_return out;
}

// The running digest of a whole file, read through one 1 MiB buffer; the
// file-access error when it can't be opened or read. Blocking.
Result<std::unique_ptr<transfer::RunningSha256>> file_sha256_blocking(const std::filesystem::path& path);
// Lower-case hexadecimal of a digest.
std::string sha256_hex(const std::array<std::uint8_t, 32>& digest);

// The jobs of the file work. The hash job's dead worker reads "file check".
asio::awaitable<Result<std::unique_ptr<transfer::RunningSha256>>> file_sha256_job(runtime::Runtime& rt,
                                                                                 std::filesystem::path path);
// Copies onto the target, replacing it.
asio::awaitable<Status> model_file_copy_job(runtime::Runtime& rt, std::filesystem::path source,
                                            std::filesystem::path target);
// Removes the folder with everything in it; a missing folder is an `io` error.
asio::awaitable<Status> model_dir_remove_job(runtime::Runtime& rt, std::filesystem::path folder);

}  // namespace corvane::local_models
