/*
 * Keeps two process-wide paths, each in a mutex-guarded slot that holds on to its first value, and
 * finds the program's own folder from the running executable. The voice model lookup reads the
 * resources slot first and works out the program's folder itself while that slot is still empty.
 */
#include "startup/process_folders.hpp"

#include <mutex>

#include "engine/text/speech_text.hpp"

namespace corvane::startup {

namespace {

// A path set once and read from any thread.
class SetOncePath {
 public:
  std::optional<std::filesystem::path> get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(const std::filesystem::path& p) {
    std::lock_guard lock(mu_);
    // Test and write share one lock, so of two racing setters just one wins.
    if (!value_) value_ = p;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::filesystem::path> value_;
};

SetOncePath& resources() {
  static SetOncePath slot;
  return slot;
}
SetOncePath& models() {
  static SetOncePath slot;
  return slot;
}

}  // namespace

Result<std::filesystem::path> resource_dir_resolve() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return app_error_from_io(ec);
  return exe.parent_path();
}

std::optional<std::filesystem::path> resource_dir() { return resources().get(); }
void resource_dir_set(const std::filesystem::path& dir) { resources().set(dir); }

std::optional<std::filesystem::path> vad_model_find() {
  std::optional<std::filesystem::path> dir = resource_dir();
  if (!dir) {
    // On failure `dir` stays empty and the search goes on without it.
    if (auto own = resource_dir_resolve()) dir = own.value();
  }
  return engine::vad_model_locate(dir);
}

std::optional<std::filesystem::path> models_folder() { return models().get(); }
void models_folder_set(const std::filesystem::path& dir) { models().set(dir); }

}  // namespace corvane::startup
