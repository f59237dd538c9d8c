/*
 * Turns each event into one notify_one call on the watcher's Notify.
 */
#include "util/event_wake.hpp"

namespace corvane::util {

void event_wake_handler(runtime::Notify& wake, const json::Value&) { wake.notify_one(); }

}  // namespace corvane::util
