/*
 * Checks the model file, loads its weights and builds a detector for each call. vad_model_load
 * first asks vad_model_check for the file's verdict, then takes the weights from a second cache or
 * reads them, and wraps them in a VadModel with a stream of its own. Both caches are keyed by path
 * and share one mutex, which is held only for lookups and inserts, not during file work. The
 * inference hook is separate and needs no lock.
 */
#include "engine/vad/model.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace corvane::engine::vad {
namespace {

std::mutex& cache_lock() {
  static std::mutex m;
  return m;
}
// Path → none for a good file, else the failure message.
std::map<std::string, std::optional<std::string>>& cache() {
  static std::map<std::string, std::optional<std::string>> c;
  return c;
}

// Path → the weights read from a good file, shared by every call's detector.
std::map<std::string, std::shared_ptr<const SileroWeights>>& weights_cache() {
  static std::map<std::string, std::shared_ptr<const SileroWeights>> c;
  return c;
}

std::optional<std::string> check_file(const std::string& path) {
  auto failed = [&](int err) {
    return fmt::format("nu pot citi {}: {}", path, std::error_code(err, std::generic_category()).message());
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  // A file of another size is not read whole (it may be huge).
  struct stat st {};
  // Only an early way out for regular files; if fstat fails or the file is of another kind, the
  // size check after reading decides.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) != kVadModelBytes) {
    ::close(fd);
    return fmt::format("{} are {} octeți, nu {}", path, std::uint64_t(st.st_size), kVadModelBytes);
  }
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is repeated, not reported as a failure.
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    content.append(buf, std::size_t(n));
  }
  ::close(fd);
  // Also catches a file whose size changed after fstat.
  if (content.size() != kVadModelBytes)
    return fmt::format("{} are {} octeți, nu {}", path, content.size(), kVadModelBytes);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  if (hex != kVadModelSha256) return fmt::format("{} are suma {}, nu cea așteptată", path, hex);
  return std::nullopt;
}

}  // namespace

// weights must not be null, since weights() dereferences it. The reserve fits one 20 ms frame at
// 16 kHz.
VadModel::VadModel(std::shared_ptr<const SileroWeights> weights, float threshold) : weights_(std::move(weights)) {
  samples.reserve(320);
  stream.threshold = vad_threshold_clamp(threshold);
  stream.fresh_after = kSileroFreshAfter;
}

float vad_threshold_clamp(float threshold) { return std::min(std::max(threshold, 0.05f), 0.95f); }

SherpaOnnxVadModelConfig vad_model_config(const std::string& path, float threshold) {
  SherpaOnnxVadModelConfig c;
  // Zeroes the fields not set below, including the numbers of ten_vad.
  std::memset(&c, 0, sizeof c);
  c.silero_vad.model = path.c_str();
  c.silero_vad.threshold = vad_threshold_clamp(threshold);
  c.silero_vad.min_silence_duration = 0.001f;
  c.silero_vad.min_speech_duration = 0.001f;
  c.silero_vad.window_size = 512;
  c.silero_vad.max_speech_duration = 10.0f;
  c.sample_rate = 16000;
  c.num_threads = 1;
  c.provider = "cpu";
  c.debug = 0;
  c.ten_vad.model = "";
  return c;
}

std::optional<std::string> vad_model_check(const std::string& path) {
  {
    std::lock_guard lock(cache_lock());
    auto it = cache().find(path);
    if (it != cache().end()) return it->second;
  }
  // Checked without the lock, so a slow disk does not hold up other paths. Two threads may check
  // the same new path at once; each stores its verdict.
  std::optional<std::string> verdict = check_file(path);
  std::lock_guard lock(cache_lock());
  cache()[path] = verdict;
  return verdict;
}

Result<VadModel> vad_model_load(const std::string& path, float threshold) {
  if (auto failed = vad_model_check(path)) return app_error_with_message(codes::internal, *failed);
  std::shared_ptr<const SileroWeights> weights;
  {
    std::lock_guard lock(cache_lock());
    auto it = weights_cache().find(path);
    if (it != weights_cache().end()) weights = it->second;
  }
  if (!weights) {
    // A failed read is not cached, so a later call tries again, unlike a failed file check.
    auto read = silero_weights_read(path);
    if (!read) return std::move(read).error();
    std::lock_guard lock(cache_lock());
    // If another thread stored the weights first, emplace keeps those and this copy is dropped, so
    // the calls still share one set.
    weights = weights_cache().emplace(path, std::move(read).value()).first->second;
  }
  return VadModel(std::move(weights), threshold);
}

namespace {
std::atomic<VadInferenceHook> g_inference_hook{nullptr};
}

void vad_inference_hook_install(VadInferenceHook hook) { g_inference_hook.store(hook, std::memory_order_release); }

void vad_inference_hook_run() {
  // Loaded once into a local, so installing null at the same moment cannot come between the test
  // and the call. The hook may run on several threads.
  if (VadInferenceHook hook = g_inference_hook.load(std::memory_order_acquire)) hook();
}

}  // namespace corvane::engine::vad
