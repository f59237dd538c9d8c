/*
 * Holds the process's one table of start-up hooks behind a mutex: writers edit it in place,
 * readers take a copy and call the hooks with no lock held. It also names the data-keeping
 * operations that nothing has installed.
 */
#include "startup/startup_hooks.hpp"

#include <mutex>

#include "db/calls_delete.hpp"
#include "db/functions.hpp"

namespace corvane::startup {

namespace {
std::mutex& hooks_mutex() {
  // Built on first use, because static initialisers of other files call in at load time, in no
  // fixed order.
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
  // Runs with the mutex held: an edit that calls back into startup_hooks would deadlock.
  edit(hooks());
  return true;
}

StartupHooks startup_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks();
}

std::vector<std::string> startup_data_hooks_missing(const StartupHooks& h) {
  std::vector<std::string> missing;
  auto check = [&](bool present, const char* name) {
    if (!present) missing.emplace_back(name);
  };
  check(static_cast<bool>(h.recover_live_calls), "recover_live_calls");
  check(static_cast<bool>(h.import_recover), "import_recover");
  check(static_cast<bool>(h.retention_start), "retention_start");
  check(static_cast<bool>(h.after_call_resume_interrupted), "after_call_resume_interrupted");
  check(static_cast<bool>(h.knowledge_trash_purge_expired), "knowledge_trash_purge_expired");
  check(db::legacy_language_profiles_has_builder(), "legacy_language_profiles");
  check(db::caller_memory_turn_text_installed(), "caller_memory_turn_text");
  return missing;
}

}  // namespace corvane::startup
