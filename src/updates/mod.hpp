#pragma once
// The updater of the application: the start-up step, the status operations
// every change goes through, the restart marker and the updates folder, the
// periodic check, the package download and the install task that waits for
// the live calls to end.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state_handle.hpp"
#include "app/packaged_config.hpp"
#include "providers/http/client.hpp"
#include "updates/component.hpp"
#include "models/results/updater_status.hpp"

namespace corvane::updates {

inline constexpr std::string_view kUpdatesLog = "updates";  // logged as corvane_lib::updates
inline constexpr std::string_view kRestartMarker = "update-restart";
// How this build was installed: by the package manager, so it never
// installs a package by itself.
inline constexpr std::string_view kInstallerKind = "deb";

inline constexpr auto kFirstCheckDelay = std::chrono::seconds(30);
inline constexpr auto kCheckInterval = std::chrono::seconds(21600);
inline constexpr auto kCheckLimit = std::chrono::seconds(50);
inline constexpr auto kDownloadLimit = std::chrono::seconds(3600);
inline constexpr auto kInstallPoll = std::chrono::seconds(2);

// Hands a verified package to the installer; none on success (the process
// then ends), else why not.
using InstallFn = std::function<std::optional<UpdaterFailure>(const Updater&, const UpdaterRelease&, std::string_view)>;

// What the updater tasks reach the world through.
struct UpdatesEnv {
  UpdaterSection section;
  HttpClient client;                // its clock drives every wait of the updater
  std::filesystem::path updates_dir;
  std::filesystem::path data_folder;  // the restart marker's folder
  InstallFn install;
  std::function<void()> restart;    // ends the process and starts the program again
  std::function<void()> exit_steps; // the application's exit steps
};

// Settings of the start-up step (the defaults are the build's own).
struct UpdatesOptions {
  std::optional<bool> self_install;  // default: from kInstallerKind
  HttpClientOptions http;
  std::optional<std::filesystem::path> updates_dir;
  InstallFn install;
  std::function<void()> restart;
  std::function<void()> exit_steps;
  bool check_task = true;  // start the periodic check when enabled
};

// True when the packaged `plugins.updater` section has an https endpoint
// and a key that reads as a minisign public-key file.
bool updater_section_usable(const nlohmann::ordered_json* section);
bool updater_plugin_config(const PackagedConfig& config);

// The start-up step: fills `app.updates` from the packaged configuration
// (or from `section` and `options`), empties the updates folder and starts
// the check task when updates are on.
void updates_configure(const App& app);
void updates_configure_with(const App& app, const nlohmann::ordered_json* section, UpdatesOptions options);

void updates_emit_status(const App& app);
void update_restart_marker_write(const std::filesystem::path& data_folder);
bool update_restart_marker_take(const std::filesystem::path& data_folder);
// $XDG_CACHE_HOME/ro.corvane.app/updates, else ~/.cache/..., else the
// temporary folder joined with the identifier.
std::filesystem::path updates_dir_path();
// 0 nothing, 1 the download task, 2 the install task (each a new task).
void updates_follow_up(const App& app, int code);

std::string update_error_message(const UpdaterFailure& failure);
UpdateInfo update_info_from_release(const UpdaterRelease& release);
Result<std::filesystem::path> update_kit_save(const App& app, std::string_view version, std::string_view package);

boost::asio::awaitable<void> update_check_task(App app);
// One check after updates_begin_check agreed.
boost::asio::awaitable<void> update_check_once(App app, bool manual);
boost::asio::awaitable<void> update_download_task(App app);
boost::asio::awaitable<void> update_install_task(App app);
void updater_before_exit(const App& app);

// The install command: refused with updates off; else the request, its
// event and its follow-up (a download or the install task).
Result<UpdaterStatus> update_install_request(const App& app);

// True when a check may begin (the phase becomes "checking").
bool updates_begin_check(Updates& updates);

}  // namespace corvane::updates
