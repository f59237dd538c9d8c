// The operations the programs install at load time: the set-up step run with
// the process's own hooks (as corvane runs it) reports every data operation
// nobody installed as an error, and the ones this build owns are in place.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/engine_host.hpp"
#include "common/temp_dir.hpp"
#include "db/functions.hpp"
#include "engine/session_start.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "base/log.hpp"
#include "platform/shell/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "startup/app.hpp"
#include "telephony/availability/collect.hpp"

namespace corvane::startup {
namespace {

TEST(InstalledHooks, SetUpReportsEveryMissingDataOperation) {
  const StartupHooks hooks = startup_hooks();
  EXPECT_TRUE(hooks.recover_live_calls);
  EXPECT_TRUE(hooks.vad_model_locate);
  // The time-zone database, read with the start-up's own work.
  EXPECT_TRUE(hooks.zone_database_load);
  // The local server: started by the server task, stopped as the program's
  // last exit step (corvane-cmd runs neither).
  EXPECT_TRUE(hooks.server_run);
  EXPECT_TRUE(hooks.server_stop);
  // The telephony start's availability monitor and public tunnel.
  EXPECT_TRUE(hooks.availability_monitor_start);
  EXPECT_TRUE(hooks.tunnel_launch);
  // The SIP connections: listed and applied by the telephony task, retried,
  // and stopped at exit.
  EXPECT_TRUE(hooks.sip_accounts_list);
  EXPECT_TRUE(hooks.sip_account_apply);
  EXPECT_TRUE(hooks.sip_account_retry);
  EXPECT_TRUE(hooks.sip_stop_all);
  // The carrier commands' start and stop of one connection: filled by the
  // set-up step below.
  EXPECT_TRUE(hooks.sip_control_install);
  // The account status commands' number watch: its slot filled below.
  EXPECT_TRUE(hooks.numbers_watch_install);
  // The telephony exit step: the user agents, the tunnel and its address.
  EXPECT_TRUE(hooks.telephony_shutdown);
  // The MCP service: its runtime, status events and the tool caller of
  // calls, installed by the MCP task.
  EXPECT_TRUE(hooks.mcp_status_listener_install);
  // The availability report reads the SIP user agents and restarts them.
  const auto sip_source = telephony::availability_sip_source();
  EXPECT_TRUE(sip_source.status_get && sip_source.start_failure_get && sip_source.retry_mark &&
              sip_source.retry_possible && sip_source.account_apply);
  const std::vector<std::string> missing = startup_data_hooks_missing(hooks);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "recover_live_calls"), 0);
  // An import the last run didn't live to finish is settled before the
  // vault is read or a service starts.
  EXPECT_TRUE(hooks.import_recover);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "import_recover"), 0);
  // The local engines register with the provider hub, and the installed
  // models and the speech models' preload are known to start-up.
  EXPECT_TRUE(hooks.whisper_log_hook_install);
  EXPECT_TRUE(hooks.local_engines_register);
  EXPECT_TRUE(hooks.local_models_installed);
  EXPECT_TRUE(hooks.agents_stt_list);
  EXPECT_TRUE(hooks.whisper_model_resolve);
  EXPECT_TRUE(hooks.whisper_preload_spawn);
  // The knowledge service, its re-index and the calls' document search.
  EXPECT_TRUE(hooks.knowledge_service_install);
  // After-call runs cut short by an exit are settled at start-up.
  EXPECT_TRUE(hooks.after_call_resume_interrupted);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "after_call_resume_interrupted"), 0);
  // The knowledge start-up purges the Trash items past their time.
  EXPECT_TRUE(hooks.knowledge_trash_purge_expired);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "knowledge_trash_purge_expired"), 0);
  // The language catalogue builds the profiles of older agents in every program.
  EXPECT_TRUE(db::legacy_language_profiles_has_builder());
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "legacy_language_profiles"), 0);
  // A test call of an unsaved agent passes the check of a saved one.
  EXPECT_TRUE(engine::test_draft_check_installed());

  testing::TempFolder dir("corvane-hooks");
  shell::FakeShell shell;
  App app;
  app.shell = &shell;
  app.spawn = [](std::function<void()>) {};  // the tasks are not run here
  SetupInput input;
  input.data_folder = dir.path / "data";
  input.args = {"corvane"};
  log::Capture capture;
  ASSERT_TRUE(app_setup(app, input, hooks));
  std::vector<std::string> reported;
  for (const auto& r : capture.records()) {
    const auto open = r.text.find("„");
    if (r.text.rfind("pornire: operația „", 0) == 0 && open != std::string::npos) {
      const auto start = open + std::string("„").size();
      reported.push_back(r.text.substr(start, r.text.find("”", start) - start));
    }
  }
  EXPECT_EQ(reported, missing);
  const SipControl control = app.state->sip_control.get();
  EXPECT_TRUE(control.start);
  EXPECT_TRUE(control.stop);
  {
    std::lock_guard lock(app.state->telephony.watch_mu);
    EXPECT_TRUE(app.state->telephony.numbers_watch_start);
  }
  // The voice detector's model: the calls of any program that installs the
  // engine (corvane-cmd, corvane-dev) find it where the program's start-up
  // does, here in the build tree.
  runtime::Runtime rt;
  engine_install(app, rt);
  const auto services = engine::engine_services(engine_context(*app.state));
  ASSERT_TRUE(services && services->env.host);
  const auto model = services->env.host->vad_model_path();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->filename(), "silero_vad_v5.onnx");
  EXPECT_EQ(model, hooks.vad_model_locate());
}

}  // namespace
}  // namespace corvane::startup
