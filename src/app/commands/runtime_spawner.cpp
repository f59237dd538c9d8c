/*
 * Wraps each blocking job in a small detached coroutine that awaits it on the runtime's blocking
 * pool.
 */
#include "app/commands/runtime_spawner.hpp"

#include "runtime/runtime.hpp"

namespace corvane::commands {

namespace {

// Takes the job by value: the coroutine may still be running after the spawner's call has
// returned.
boost::asio::awaitable<void> run_call(runtime::Runtime* rt, std::function<void()> job) {
  co_await rt->spawn_blocking(std::move(job));
}

}  // namespace

TaskSpawner runtime_task_spawner(runtime::Runtime& rt) {
  return [rt = &rt](std::function<void()> job) {
    // Detached: the call answers through its own reply.
    rt->spawn(run_call(rt, std::move(job))).detach();
  };
}

void app_runtime_attach(App& app, runtime::Runtime& rt) {
  app.spawn = runtime_task_spawner(rt);
  app.runtime = &rt;
}

}  // namespace corvane::commands
