#pragma once
// The application handle: what commands and services reach the running
// application through (the shell's windows and events, the application
// state, the updater state, the desktop services and task spawning). Copies
// share everything.
#include <functional>
#include <memory>

#include "app/events_hub.hpp"
#include "runtime/task_spawner.hpp"

namespace corvane {
namespace runtime {
class Runtime;
}
namespace shell {
class ShellHost;
}
namespace updates {
struct Updates;
}
struct AppState;
class AutostartService;
class NotificationService;

struct App {
  shell::ShellHost* shell = nullptr;  // none in tools that run without windows
  std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<updates::Updates> updates;
  std::shared_ptr<AutostartService> autostart;
  std::shared_ptr<NotificationService> notifications;
  TaskSpawner spawn;
  // The runtime asynchronous command bodies run on (none: each such call
  // gets a runtime of its own).
  runtime::Runtime* runtime = nullptr;
};

}  // namespace corvane
