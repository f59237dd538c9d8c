#pragma once
// The handler a watcher registers for the interface events that should wake
// it: the payload plays no part; several events while the watcher is busy
// leave one wake-up.
#include "json/value.hpp"
#include "runtime/notify.hpp"

namespace corvane::util {

void event_wake_handler(runtime::Notify& wake, const json::Value& payload);

}  // namespace corvane::util
