#include "startup/startup_hooks.hpp"

#include <mutex>

namespace corvane::startup {

namespace {
std::mutex& hooks_mutex() {
  static std::mutex mu;
  return mu;
}
StartupHooks& hooks() {
  static StartupHooks h;
  return h;
}
}  // namespace

bool startup_hooks_edit(const std::function<void(StartupHooks&)>& edit) {
  std::lock_guard lock(hooks_mutex());
  edit(hooks());
  return true;
}

StartupHooks startup_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks();
}

}  // namespace corvane::startup
