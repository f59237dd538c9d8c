#pragma once
// Where an application state's calls send their alerts: the alerts module,
// above the engine, registers at load how a state's sink is made (as the
// engine's hooks are registered), and every state built gets one. The
// engine reaches it through its context.
#include <functional>
#include <memory>

#include "engine/hooks/call_end_hooks.hpp"

namespace corvane {

struct AppState;

// The state owns what the maker returns; the sink may keep the reference.
using CallAlertsMake = std::function<std::unique_ptr<engine::CallAlertSink>(AppState& state)>;

// Installs the maker (true, for static registration).
bool call_alerts_make_install(CallAlertsMake make);
// The state's sink, or none when no alerts module is linked in.
std::unique_ptr<engine::CallAlertSink> call_alerts_make(AppState& state);

}  // namespace corvane
