/*
 * Moves slow file work and speech synthesis to the blocking pool, so that coroutines can await
 * them without holding up their thread. Each job owns its paths or callable by move, since it may
 * run after the caller's arguments are gone.
 */
#include "local_models/jobs.hpp"
#include "base/private_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace corvane::local_models {

namespace fs = std::filesystem;

namespace texts {
CORVANE_TEXT(kJobInterrupted, "local_models.job_interrupted", "operație întreruptă: {}",
             "operation interrupted: {}", "operazione interrotta: {}", "operación interrumpida: {}");
CORVANE_TEXT(kFileCheckFailed, "local_models.file_check_failed", "verificarea fișierului: {}", "file check: {}",
             "verifica del file: {}", "comprobación del archivo: {}");
}  // namespace texts

namespace {
// 1 MiB per read, so memory use stays the same however large the file is.
constexpr std::size_t kHashBuffer = 1u << 20;

AppError errno_error(int err) { return app_error_from_io(std::error_code(err, std::generic_category())); }
}  // namespace

void synthesis_job_spawn(runtime::Runtime& rt, std::function<void()> job) {
  // The job is a parameter, not a capture: a coroutine keeps its parameters in its frame, while
  // captures would die with this lambda when the function returns.
  auto body = [](runtime::Runtime& rt, std::function<void()> job) -> asio::awaitable<void> {
    (void)co_await run_blocking(rt, [job = std::move(job)]() -> Status {
      job();
      return {};
    });
  };
  // The language override is read here, in the caller, and handed to the new task. Nobody awaits
  // the task, so its status is dropped.
  rt.spawn(body(rt, std::move(job)), runtime::SpawnOptions{runtime::current_language_override()}).detach();
}

// Returns the hash still running, not a digest, so the caller can add further bytes before
// finishing it.
Result<std::unique_ptr<transfer::RunningSha256>> file_sha256_blocking(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  auto sha = std::make_unique<transfer::RunningSha256>();
  std::vector<char> buf(kHashBuffer, 0);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before any data arrived; the file position is unchanged, so
      // reading again loses nothing.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return errno_error(err);
    }
    if (n == 0) break;
    sha->update(buf.data(), std::size_t(n));
  }
  ::close(fd);
  return sha;
}

std::string sha256_hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    // High half first: 0xAF gives "af" and 0x07 gives "07", so 32 bytes always make 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

asio::awaitable<Result<std::unique_ptr<transfer::RunningSha256>>> file_sha256_job(runtime::Runtime& rt,
                                                                                 fs::path path) {
  auto op = run_blocking(rt, [path = std::move(path)] { return file_sha256_blocking(path); },
                         texts::kFileCheckFailed);
  co_return co_await std::move(op);
}

asio::awaitable<Status> model_file_copy_job(runtime::Runtime& rt, fs::path source, fs::path target) {
  auto op = run_blocking(rt, [source = std::move(source), target = std::move(target)]() -> Status {
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (!ec) ec = private_mode_set(target);  // the copy took the source's rights
    if (ec) return app_error_from_io(ec);
    return {};
  });
  co_return co_await std::move(op);
}

asio::awaitable<Status> model_dir_remove_job(runtime::Runtime& rt, fs::path folder) {
  auto op = run_blocking(rt, [folder = std::move(folder)]() -> Status {
    std::error_code ec;
    // remove_all reports nothing for a missing folder: look first.
    if (!fs::exists(fs::symlink_status(folder, ec))) {
      // A missing folder may leave `ec` empty, so the code is supplied here; any other failure to
      // look keeps its own.
      return app_error_from_io(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // A symbolic link given as the folder is itself removed, not what it points to.
    fs::remove_all(folder, ec);
    if (ec) return app_error_from_io(ec);
    return {};
  });
  co_return co_await std::move(op);
}

}  // namespace corvane::local_models
