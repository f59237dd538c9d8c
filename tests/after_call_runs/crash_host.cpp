// after_call_crash_host DATA_DIR TOOL_SERVER_BASE: a process that takes up
// after-call runs as the program does at start-up, for the crash tests. It
// opens the data folder as corvane-cmd does, installs the engine, makes the
// scripted tool server (tests/peers/tool_server.py) the process's MCP tool
// caller, runs the start-up recovery of after-call runs, and exits once the
// worker is idle. The language model comes from CORVANE_PROVIDER_BASES, the
// vault's store from CORVANE_SECRET_STORE.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "after_call_agent/world.hpp"
#include "commands/engine_host.hpp"
#include "db/agents_secrets.hpp"
#include "engine/after_call/queue.hpp"
#include "engine/session/reply.hpp"
#include "engine/session_start.hpp"
#include "app/app_state_open.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "base/log.hpp"
#include "platform/secret_store.hpp"
#include "runtime/runtime.hpp"

int main(int argc, char** argv) {
  using namespace corvane;
  if (argc != 3) {
    std::fprintf(stderr, "usage: after_call_crash_host DATA_DIR TOOL_SERVER_BASE\n");
    return 2;
  }
  log::init(log::standard_config(std::nullopt, false));
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  auto store = secret_store_from_env();
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().text().c_str());
    return 1;
  }
  options.secret_store = std::move(store).value();
  auto state = app_state_open(std::filesystem::path(argv[1]), options);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().text().c_str());
    return 1;
  }
  {
    runtime::Runtime rt;
    App app = app_for_tool(std::move(state).value());
    commands::app_runtime_attach(app, rt);
    engine_install(app, rt);
    engine::session_tool_resources_install(
        nullptr, std::make_shared<after_call_agent_test::ToolServerCaller>(argv[2], runtime::system_clock()));
    engine::after_call_resume_interrupted(engine::after_call_services(engine_context(app.state), rt));
    (void)engine::after_call_wait_idle(engine_context(*app.state), std::chrono::seconds(330));
    engine::session_tool_resources_install(nullptr, nullptr);
    rt.shutdown();
  }
  return 0;
}
