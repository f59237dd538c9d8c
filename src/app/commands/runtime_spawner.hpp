#pragma once
// Command calls as tasks of the async runtime: each call is one task, whose
// body runs on the blocking pool (bodies wait on the database lock, files
// and the network) and never on the shell's window thread.
#include "app/app_state_handle.hpp"

namespace corvane::runtime {
class Runtime;
}

namespace corvane::commands {

// The runtime must outlive every call spawned through the result.
TaskSpawner runtime_task_spawner(runtime::Runtime& rt);
// Runs the application's commands on `rt`: the blocking bodies through
// runtime_task_spawner, the asynchronous ones as its tasks.
void app_runtime_attach(App& app, runtime::Runtime& rt);

}  // namespace corvane::commands
