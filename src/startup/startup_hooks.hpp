#pragma once
// What start-up asks of the subsystems it brings to life. Each subsystem
// installs its operations here when it is built in (from its own file, at
// load time); an operation nobody installed does nothing, so start-up runs
// the same steps in the same order whatever is built.
//   static const bool reg = corvane::startup::startup_hooks_edit([](auto& h) {
//     h.server_run = [](const corvane::startup::StartupContext& c, std::uint16_t port) { ... };
//   });
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state_handle.hpp"
#include "base/result.hpp"
#include "models/settings.hpp"

namespace corvane::db {
class DbLock;
class Connection;
}

namespace corvane::startup {

// What a start-up task holds: its own copy of the application handle, and
// the two things of the application state it reads directly.
struct StartupContext {
  App app;
  std::function<Settings()> settings;  // a copy of the current settings
  db::DbLock* db = nullptr;            // the one connection, behind its lock
};

// A stored SIP account as the telephony start sees it (oldest first).
struct SipAccountRef {
  std::string id;
  bool enabled = false;
};

// An agent's speech-to-text choice, for the Whisper preload.
struct AgentSttChoice {
  bool active = false;
  std::string provider;
  std::string model;
};

struct StartupHooks {
  // --- set-up step ---------------------------------------------------------
  // Closes the calls an earlier run left live, not those a live process
  // holds on the same data folder; the number closed.
  std::function<Result<std::int64_t>(db::Connection&, const std::filesystem::path& data_folder)> recover_live_calls;
  // Finishes or undoes an import the last run didn't live to finish (logs
  // its own outcome), before anything reads the vault or starts a service.
  std::function<void(const App&)> import_recover;
  // Makes the system's autostart entry follow the setting (logs its own
  // failures).
  std::function<void(const App&, bool wanted)> autostart_sync;
  std::function<void(const App&)> retention_start;
  // Takes (removes) the update-restart marker of the data folder: true when
  // this start follows an update restart.
  std::function<bool(const std::filesystem::path& data_folder)> update_restart_marker_take;
  std::function<void(const App&)> updates_configure;
  // Fills the application state's SIP start and stop slots (the program
  // runs user agents; corvane-cmd, which never runs this step, leaves them
  // empty).
  std::function<void(const App&)> sip_control_install;
  // Fills the application state's number-watch slot (the account status
  // commands start a pass through it; corvane-cmd leaves it empty).
  std::function<void(const App&)> numbers_watch_install;

  // --- engine task -------------------------------------------------------
  std::function<std::optional<std::filesystem::path>()> vad_model_locate;
  // Reads the time-zone database, which calls and schedules read at once.
  std::function<void()> zone_database_load;
  std::function<void(const StartupContext&)> after_call_resume_interrupted;
  std::function<void(const StartupContext&)> chatgpt_status_listener_install;

  // --- server task -------------------------------------------------------
  // Serves until the server stops; its outcome is not examined.
  std::function<void(const StartupContext&, std::uint16_t port)> server_run;

  // --- telephony task ------------------------------------------------------
  std::function<void(const StartupContext&)> availability_monitor_start;
  std::function<void(const StartupContext&)> webhooks_repoint;  // spawned
  std::function<void(const StartupContext&)> tunnel_launch;
  // Every stored SIP account, oldest first.
  std::function<Result<std::vector<SipAccountRef>>(const StartupContext&)> sip_accounts_list;
  std::function<void(const StartupContext&, const SipAccountRef&)> sip_account_apply;  // waited for
  std::function<void(const StartupContext&)> sip_account_retry;  // spawned

  // --- local models task -----------------------------------------------------
  std::function<void()> whisper_log_hook_install;  // once per process
  std::function<void(const StartupContext&)> local_engines_register;
  // The installed local models (their number) and the models folder.
  std::function<std::pair<std::size_t, std::filesystem::path>(const StartupContext&)> local_models_installed;
  std::function<Result<std::vector<AgentSttChoice>>(const StartupContext&)> agents_stt_list;
  std::function<std::optional<std::filesystem::path>(const std::string& model)> whisper_model_resolve;
  std::function<void(const std::filesystem::path& model)> whisper_preload_spawn;

  // --- knowledge task --------------------------------------------------------
  std::function<void(const StartupContext&)> knowledge_service_install;
  std::function<Status(const StartupContext&)> knowledge_trash_purge_expired;
  std::function<void(const StartupContext&)> knowledge_index_pending;  // waited for

  // --- MCP task ---------------------------------------------------------------
  std::function<void(const StartupContext&)> mcp_status_listener_install;

  // --- alerts task --------------------------------------------------------
  std::function<void(const StartupContext&)> alerts_health_watch;  // spawned

  // --- exit --------------------------------------------------------------------
  // The program's last step once its event loop has ended.
  std::function<void(const App&)> server_stop;
  // Stops every SIP user agent (their calls end, they un-register), at most 3 s.
  std::function<void(const App&)> sip_stop_all;
  // After the event loop, before the local server stops: the SIP user agents
  // (sip_stop_all), the tunnel program and its stored address.
  std::function<void(const App&)> telephony_shutdown;
};

// Changes the process's hooks under their lock; returns true (for static
// registration).
bool startup_hooks_edit(const std::function<void(StartupHooks&)>& edit);
// A copy of the process's hooks.
StartupHooks startup_hooks();

// The operations whose absence would lose data or keep it past its time,
// by name, that nothing has installed: the start-up hooks among `hooks`
// and the builders the stores call (the language profiles of older agents,
// the caller-memory turn text). The set-up step logs each as an error.
std::vector<std::string> startup_data_hooks_missing(const StartupHooks& hooks);

}  // namespace corvane::startup
