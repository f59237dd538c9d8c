/*
 * Holds the one installed factory for call alert sinks; the latest install wins, and without one
 * the result is null.
 */
#include "app/call_alerts.hpp"

#include <mutex>

namespace corvane {

namespace {
std::mutex& make_mutex() {
  static std::mutex mu;
  return mu;
}
CallAlertsMake& make_slot() {
  static CallAlertsMake make;
  return make;
}
}  // namespace

bool call_alerts_make_install(CallAlertsMake make) {
  std::lock_guard lock(make_mutex());
  make_slot() = std::move(make);
  return true;
}

std::unique_ptr<engine::CallAlertSink> call_alerts_make(AppState& state) {
  CallAlertsMake make;
  {
    // The factory is copied under the lock but run outside it, so it may itself install another
    // without deadlock.
    std::lock_guard lock(make_mutex());
    make = make_slot();
  }
  return make ? make(state) : nullptr;
}

}  // namespace corvane
