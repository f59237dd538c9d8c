/*
 * Drives updates from the periodic check through download and install to the restart. Each task
 * turns what happened into an event, applies it to the shared status under `u.mu`, emits the
 * status and starts the follow-up the transition asks for, so a check can lead to a download and a
 * download to an install. The release and its package path sit in `pending`, under a lock of their
 * own. updates_configure_with must run before the tasks, which use `env` without testing it.
 * Download and install each hold a running flag, so a second start ends at once.
 */
#include "updates/mod.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/private_files.hpp"
#include "base/app_id.hpp"
#include "app/app_state.hpp"
#include "app/events.hpp"
#include "base/log.hpp"
#include "models/results/updater.hpp"
#include "runtime/runtime.hpp"
#include "updates/texts.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace corvane::updates {
namespace {

namespace fs = std::filesystem;
using Kind = UpdaterFailure::Kind;

constexpr int kFollowNone = 0;
constexpr int kFollowDownload = 1;
constexpr int kFollowInstall = 2;

// Returns the line at `pos` and moves `pos` behind it. When no newline is left, `pos` becomes size
// + 1, which tells "no next line" from "an empty next line": "ab" ends at 3, past its size of 2,
// while "ab\n" ends at 3, equal to its size.
std::string_view line_without_end(std::string_view text, std::size_t& pos) {
  const std::size_t nl = text.find('\n', pos);
  std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
  return line;
}

// A wall clock set before 1970 gives 0 instead of a negative time.
std::int64_t now_ms(const UpdatesEnv& env) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(env.client.clock().wall_now().time_since_epoch());
  return std::max<std::int64_t>(0, ms.count());
}

// Install wins when an outcome asks for both.
int follow_up_of(const UpdateOutcome& out) {
  if (out.start_install) return kFollowInstall;
  if (out.start_download) return kFollowDownload;
  return kFollowNone;
}

// The lock covers the transition alone; callers emit the status and start follow-ups after it is
// released. Code that already holds `u.mu` calls update_apply directly, as updates_begin_check and
// download_take do.
UpdateOutcome apply(Updates& u, const UpdateEvent& e) {
  std::lock_guard lock(u.mu);
  return update_apply(u, e);
}

UpdateEvent event(UpdateEventKind kind) {
  UpdateEvent e;
  e.kind = kind;
  return e;
}

// Deletes a replaced or failed package; a failure to delete is ignored.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The default restart: the program again, in place of this process.
void restart_in_place() {
  // execv returns only when it fails. _Exit then ends the process without running static
  // destructors or atexit handlers.
  char* const args[] = {const_cast<char*>("corvane"), nullptr};
  ::execv("/proc/self/exe", args);
  std::_Exit(0);
}

std::optional<UpdaterFailure> updater_install_answer(const Updater& u, const UpdaterRelease& r, std::string_view p) {
  return updater_install(u, r, p);
}

// The exit hook captures App by value, so it doesn't depend on the caller's reference staying
// alive.
Updater updater_for(const App& app) {
  const UpdatesEnv& env = *app.updates->env;
  Updater u;
  u.section = env.section;
  u.current_version = updates_status_snapshot(*app.updates).current_version;
  u.client = env.client;
  u.before_exit = [app] { updater_before_exit(app); };
  return u;
}

}  // namespace

bool updater_section_usable(const nlohmann::ordered_json* section) {
  const UpdaterSection s = updater_section_read(section);
  const bool https = std::any_of(s.endpoints.begin(), s.endpoints.end(),
                                 [](const std::string& e) { return e.starts_with("https://"); });
  if (!https) return false;
  const std::string_view key = util::trim(s.pubkey);
  if (key.empty()) return false;
  // The configured key is base64 around a whole public-key file, whose second line is base64
  // again. Only the outer layer is decoded here.
  auto text = util::base64_decode(key);
  if (!text || !util::utf8_valid(*text)) return false;
  std::size_t pos = 0;
  const std::string_view first = line_without_end(*text, pos);
  if (first.size() < 18 || !first.starts_with("untrusted comment:")) return false;
  if (pos > text->size()) return false;  // no second line
  // At least 40 characters must remain after trimming. This is a rough length test: a full 42-byte
  // key takes 56 characters of base64.
  return util::trim(line_without_end(*text, pos)).size() > 39;
}

bool updater_plugin_config(const PackagedConfig& config) { return updater_section_usable(config.plugin("updater")); }

void updates_configure(const App& app) {
  const PackagedConfig config = packaged_config();
  updates_configure_with(app, config.plugin("updater"), {});
}

void updates_configure_with(const App& app, const nlohmann::ordered_json* section, UpdatesOptions options) {
  if (!app.updates) return;
  Updates& u = *app.updates;
  u.enabled = updater_section_usable(section);
  // An explicit option wins; otherwise the installer kind decides, and "deb" gives false.
  const bool self_install = options.self_install.value_or(kInstallerKind == "nsis" || kInstallerKind == "msi");
  auto env = std::make_shared<UpdatesEnv>();
  env->section = updater_section_read(section);
  env->client = HttpClient(options.http);
  env->updates_dir = options.updates_dir.value_or(updates_dir_path());
  if (app.state) env->data_folder = app.state->dirs.root;
  env->install = options.install ? std::move(options.install) : InstallFn(&updater_install_answer);
  env->restart = options.restart ? std::move(options.restart) : std::function<void()>(&restart_in_place);
  env->exit_steps = std::move(options.exit_steps);
  {
    std::lock_guard lock(u.mu);
    updater_initial(u, std::string(kAppVersion), u.enabled, self_install, std::string(kDownloadPage));
  }
  // The environment is set even with updates off; the return below then leaves the updates folder
  // alone and starts no task.
  u.env = std::move(env);
  if (!u.enabled) {
    log::info(kUpdatesLog, "actualizări: dezactivate (fără cheie publică în plugins.updater)");
    return;
  }
  log::info(kUpdatesLog, "actualizări: active (instalare automată: {})", self_install ? "da" : "nu, pagina de descărcare");
  std::error_code ec;
  if (fs::exists(u.env->updates_dir, ec)) {
    // This has to come before the check task starts, because a later download saves its package in
    // the same folder. update_kit_save creates the folder again when it needs it.
    fs::remove_all(u.env->updates_dir, ec);
    if (ec) log::warn(kUpdatesLog, "actualizări: nu am putut curăța {}: {}", u.env->updates_dir.string(), ec.message());
  }
  if (options.check_task && app.runtime) app.runtime->spawn(update_check_task(app)).detach();
}

void updates_emit_status(const App& app) {
  if (app.updates) events_emit_update_status(app, updates_status_snapshot(*app.updates));
}

void update_restart_marker_write(const fs::path& data_folder) {
  (void)private_file_prepare(data_folder / kRestartMarker);  // a failure shows as the write's below
  std::ofstream out(data_folder / kRestartMarker, std::ios::binary | std::ios::trunc);
  if (out) out << '1';
  if (!out) {
    const int err = errno;
    log::warn(kUpdatesLog, "actualizări: semnul de repornire: {}", std::generic_category().message(err));
  }
}

// True only when a marker was there and has been deleted, so a second call returns false. A
// missing file isn't an error for remove: it returns false and leaves `ec` clear. The marker's
// content is not read; its presence is the whole message.
bool update_restart_marker_take(const fs::path& data_folder) {
  std::error_code ec;
  return fs::remove(data_folder / kRestartMarker, ec) && !ec;
}

// An empty or relative XDG_CACHE_HOME is skipped: "/c" gives /c/<id>/updates, while "c" falls
// through to HOME. The returned folder is removed whole at start-up when updates are on, so
// nothing else may be kept in it.
fs::path updates_dir_path() {
  const std::string id(kAppId);
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / id / "updates";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / id / "updates";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / id;
}

namespace {

// Counts the step as queued from its spawning to its end, so whoever waits
// for the updater to settle doesn't read the status in between; a step that
// queues the next one does so before this count drops.
struct StepQueued {
  Updates& updates;
  // Being a destructor, this also runs when the step ends with an exception.
  ~StepQueued() { updates.steps_queued.fetch_sub(1); }
};

// App is taken by value because the step is detached and may outlive its caller. Locals go before
// parameters when the coroutine ends, so `queued` can still use its reference.
boost::asio::awaitable<void> update_step_run(App app, int code) {
  const StepQueued queued{*app.updates};
  if (code == kFollowDownload) co_await update_download_task(app);
  else co_await update_install_task(app);
}

}  // namespace

void updates_follow_up(const App& app, int code) {
  if (code == kFollowNone || !app.updates) return;
  if (!app.runtime) {
    log::warn(kUpdatesLog, "actualizări: nicio buclă asincronă pentru pasul următor ({})", code);
    return;
  }
  if (code != kFollowDownload && code != kFollowInstall) return;
  // Counted before the spawn: a step that ran at once could otherwise lower the count before it
  // was raised. The tests above come first because only a step that really starts lowers it again.
  app.updates->steps_queued.fetch_add(1);
  app.runtime->spawn(update_step_run(app, code)).detach();
}

// Only the last text carries the failure's description; the other kinds have a fixed message, and
// the callers log the detail. The switch has no default label, so a compiler can warn when a new
// kind is left out.
std::string update_error_message(const UpdaterFailure& f) {
  switch (f.kind) {
    case Kind::manifest: return i18n::tr(texts::kManifestMissing);
    case Kind::network: return i18n::tr(texts::kServerUnreachable);
    case Kind::no_target: return i18n::tr(texts::kNoPackageForSystem);
    case Kind::signature: return i18n::tr(texts::kBadSignature);
    case Kind::cancelled: return i18n::tr(texts::kPasswordCancelled);
    case Kind::other: break;
  }
  return i18n::tr(texts::kUpdateFailed, f.description);
}

// Notes made only of white space count as none. The date is copied from the manifest as it stands,
// without being parsed.
UpdateInfo update_info_from_release(const UpdaterRelease& release) {
  UpdateInfo info;
  info.version = release.version;
  if (release.notes && !util::trim(*release.notes).empty()) info.notes = release.notes;
  if (const std::string* date = json::string_member(release.manifest, "pub_date")) info.date = *date;
  return info;
}

Result<fs::path> update_kit_save(const App& app, std::string_view version, std::string_view package) {
  const fs::path dir = app.updates->env->updates_dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return app_error_from_io(ec.message());
  const fs::path path = dir / update_kit_file_name(version);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(package.data(), std::streamsize(package.size()));
  // Closing flushes what is still buffered, so a full disk may show only here. The stream is
  // therefore tested after the close, not after the write.
  out.close();
  if (!out) return app_error_from_io(std::generic_category().message(errno));
  return path;
}

// Doesn't wait for the download or the install: it applies the request, queues the follow-up and
// returns the status of that moment.
Result<UpdaterStatus> update_install_request(const App& app) {
  if (!app.updates) return app_error_new(codes::internal, "updater state missing");
  if (!app.updates->enabled) return app_error_invalid_input(i18n::tr(texts::kNotConfigured));
  const UpdateOutcome out = apply(*app.updates, event(UpdateEventKind::install_command));
  updates_emit_status(app);
  updates_follow_up(app, follow_up_of(out));
  return updates_status_snapshot(*app.updates);
}

// The test and the transition share one lock, so no other thread can change the status between
// them. After a true result the caller has to run update_check_once, which applies the event that
// reports how the check ended.
bool updates_begin_check(Updates& u) {
  std::lock_guard lock(u.mu);
  if (!u.enabled) return false;
  update_apply(u, event(UpdateEventKind::check_start));
  return u.status.phase == UpdatePhase::checking;
}

boost::asio::awaitable<void> update_check_task(App app) {
  runtime::Clock& clock = app.updates->env->client.clock();
  co_await runtime::sleep_for(clock, kFirstCheckDelay);
  while (true) {
    if (app.updates->enabled && updates_begin_check(*app.updates)) co_await update_check_once(app, false);
    // The pause starts when the check ends, so a check of 20 seconds puts the next one 6 hours and
    // 20 seconds after its own start. The loop has no exit; with updates off or a check refused it
    // just sleeps again.
    co_await runtime::sleep_for(clock, kCheckInterval);
  }
}

namespace {

// What a check found, applied to the pending release; the status's
// `kit_ready` drops when the release replaces another.
[[gnu::noinline]] void pending_take(Updates& u, std::shared_ptr<const UpdaterRelease> release) {
  bool replaced = false;
  {
    std::lock_guard lock(u.pending.mu);
    std::error_code ec;
    // The kept release needs both the same version and a package still on disk. If 2.1.0 is found
    // again with its file present, nothing changes; if the file is gone or was never downloaded,
    // the new release takes over and the package path is cleared.
    const bool same = u.pending.release && u.pending.release->version == release->version && u.pending.package &&
                      fs::exists(*u.pending.package, ec);
    if (!same) {
      if (u.pending.package) remove_quietly(*u.pending.package);
      u.pending.release = std::move(release);
      u.pending.package.reset();
      replaced = true;
    }
  }
  // `u.mu` is taken only after the pending lock is released. Keeping the two from nesting rules
  // out a deadlock with code that takes them in the other order.
  if (replaced) {
    std::lock_guard lock(u.mu);
    u.kit_ready = false;
  }
}

}  // namespace

// Expects updates_begin_check to have returned true, so the first emit shows the check as running.
// Whatever the answer, one closing event is applied at the end.
boost::asio::awaitable<void> update_check_once(App app, bool manual) {
  Updates& u = *app.updates;
  const UpdatesEnv& env = *u.env;
  updates_emit_status(app);
  UpdateEvent outcome;
  std::optional<UpdaterFailure> failed;
  auto built = updater_build(env.section, updates_status_snapshot(u).current_version, env.client,
                             [app] { updater_before_exit(app); });
  if (auto* f = std::get_if<UpdaterFailure>(&built)) {
    failed = *f;
  } else {
    const Updater& updater = std::get<Updater>(built);
    const runtime::TimePoint deadline = env.client.clock().now() + kCheckLimit;
    CheckAnswer answer = co_await updater_check(updater, deadline);
    if (auto* f = std::get_if<UpdaterFailure>(&answer)) {
      failed = *f;
      // A failure that comes once the deadline has passed is reported as a timeout whatever its
      // own kind, so the user reads that the server can't be reached.
      if (env.client.clock().now() >= deadline) failed = UpdaterFailure{Kind::network, "timeout"};
    } else if (std::holds_alternative<std::monostate>(answer)) {
      log::info(kUpdatesLog, "actualizări: aplicația e la zi");
      outcome.kind = UpdateEventKind::check_none;
    } else {
      auto release = std::get<std::shared_ptr<const UpdaterRelease>>(answer);
      outcome.kind = UpdateEventKind::check_found;
      outcome.info = update_info_from_release(*release);
      log::info(kUpdatesLog, "actualizări: versiunea {} e disponibilă (acum {})", release->version,
                release->current_version);
      // The release must be pending before the event below is applied, because the download it may
      // start takes its release from there. The move comes last since the lines above still read
      // `release`.
      pending_take(u, std::move(release));
    }
  }
  if (failed) {
    log::warn(kUpdatesLog, "actualizări: verificarea nu a reușit: {}", failed->description);
    outcome.kind = UpdateEventKind::check_failed;
    outcome.message = update_error_message(*failed);
  }
  outcome.by_command = manual;
  outcome.now_ms = now_ms(env);
  const int code = follow_up_of(apply(u, outcome));
  // Emitted before the follow-up is queued, so the result of the check is announced ahead of the
  // next step.
  updates_emit_status(app);
  updates_follow_up(app, code);
}

namespace {

[[gnu::noinline]] std::shared_ptr<const UpdaterRelease> pending_release(Updates& u) {
  std::lock_guard lock(u.pending.mu);
  return u.pending.release;
}

// Begins the download a transition asked for; false when none is asked
// (another task has already downloaded for that ask: running again would
// hide its failure behind a second, silent one).
bool download_take(Updates& u) {
  std::lock_guard lock(u.mu);
  if (!u.download_asked) return false;
  update_apply(u, event(UpdateEventKind::download_start));
  return true;
}

[[gnu::noinline]] void pending_record_package(Updates& u, const std::string& version, const fs::path& path) {
  std::lock_guard lock(u.pending.mu);
  // A check may have replaced the release while the download ran. If 2.1.0 finishes when 2.2.0 is
  // pending, its path is not recorded, so a package is never paired with another version.
  if (u.pending.release && u.pending.release->version == version) u.pending.package = path;
}

}  // namespace

boost::asio::awaitable<void> update_download_task(App app) {
  Updates& u = *app.updates;
  // The exchange tests and claims in one step, so of two tasks started together only one goes on.
  // Each exit after this point has to clear the flag, or later downloads would end here.
  if (u.download_running.exchange(true)) co_return;
  const std::shared_ptr<const UpdaterRelease> release = pending_release(u);
  // Without a release download_take isn't called, so the request for a download stays set.
  if (!release || !download_take(u)) {
    u.download_running.store(false);
    co_return;
  }
  updates_emit_status(app);

  const Updater updater = updater_for(app);
  const runtime::TimePoint deadline = updater.client.clock().now() + kDownloadLimit;
  std::uint64_t received = 0;
  // Chunks are added up: 4096 bytes and then 1000 report 5096. The status is emitted only when the
  // transition says it changed. Capturing by reference works because the coroutine's locals live
  // on while it waits for the download.
  auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
    received += length;
    UpdateEvent e = event(UpdateEventKind::download_progress);
    e.received = received;
    e.total = total;
    if (apply(u, e).changed) updates_emit_status(app);
  };
  DownloadAnswer answer = co_await updater_download(updater, *release, on_chunk, deadline);
  // Starts as a failure; only a package that was both downloaded and saved turns it into success.
  UpdateEvent done = event(UpdateEventKind::download_failed);
  if (auto* f = std::get_if<UpdaterFailure>(&answer)) {
    // The deadline matters only for a failed answer; a package that arrives late is still kept.
    if (updater.client.clock().now() >= deadline) {
      log::warn(kUpdatesLog, "actualizări: descărcarea a durat prea mult");
      done.message = update_error_message(UpdaterFailure{Kind::network, "timeout"});
    } else {
      log::warn(kUpdatesLog, "actualizări: descărcarea nu a reușit: {}", f->description);
      done.message = update_error_message(*f);
    }
  } else {
    auto saved = update_kit_save(app, release->version, std::get<std::string>(answer));
    if (!saved) {
      log::warn(kUpdatesLog, "actualizări: nu am putut salva kitul: {}", saved.error().message);
      done.message = i18n::tr(texts::kKitSaveFailed, saved.error().message);
    } else {
      log::info(kUpdatesLog, "actualizări: versiunea {} descărcată și verificată", release->version);
      pending_record_package(u, release->version, saved.value());
      done.kind = UpdateEventKind::download_done;
    }
  }
  const UpdateOutcome out = apply(u, done);
  // Cleared before the follow-up, so a download started from there isn't turned away. A failed
  // download starts no follow-up of its own.
  u.download_running.store(false);
  updates_emit_status(app);
  if (done.kind == UpdateEventKind::download_done) updates_follow_up(app, follow_up_of(out));
}

namespace {

[[gnu::noinline]] bool install_requested(Updates& u) {
  std::lock_guard lock(u.mu);
  return u.status.install_requested;
}

// The release and package to install, copied under the pending lock.
[[gnu::noinline]] std::pair<std::shared_ptr<const UpdaterRelease>, std::optional<fs::path>> pending_copy(Updates& u) {
  std::lock_guard lock(u.pending.mu);
  return {u.pending.release, u.pending.package};
}

// The file and its path go together, while the release stays pending.
[[gnu::noinline]] void pending_forget_package(Updates& u) {
  std::lock_guard lock(u.pending.mu);
  if (u.pending.package) remove_quietly(*u.pending.package);
  u.pending.package.reset();
}

// Reads the package and hands it to the installer (on the blocking pool).
std::optional<std::string> update_install_run(const App& app, const UpdaterRelease& release, const fs::path& package) {
  std::ifstream in(package, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A file that can't be opened ends up here. ENOENT fills in when errno is 0, because code 0
  // would read as success in the message.
  if (!in && !in.eof()) {
    const std::error_code ec(errno ? errno : ENOENT, std::generic_category());
    return i18n::tr(texts::kKitUnreadable, ec.message());
  }
  const Updater updater = updater_for(app);
  if (auto failed = app.updates->env->install(updater, release, bytes)) {
    log::error(kUpdatesLog, "actualizări: instalarea nu a reușit: {}", failed->description);
    return update_error_message(*failed);
  }
  return std::nullopt;
}

}  // namespace

// Waits until no call is live, then installs the pending package and restarts. A gate that isn't
// busy is held closed by this task, so each way out that keeps the program running has to reopen
// it.
boost::asio::awaitable<void> update_install_task(App app) {
  Updates& u = *app.updates;
  if (u.install_running.exchange(true)) co_return;
  std::shared_ptr<engine::LiveCallRegistry> calls = app.state ? app.state->engine.sessions : nullptr;
  const UpdatesEnv& env = *u.env;
  while (install_requested(u)) {
    const engine::InstallGateState gate = calls ? calls->install_gate_try_close() : engine::InstallGateState{false, 0};
    if (gate.busy) {
      UpdateEvent waiting = event(UpdateEventKind::install_waiting);
      // With two live calls the event carries 2 and the loop tries again after 2 seconds. The log
      // line and the emit happen only when the status changed, not at each poll.
      waiting.live_calls = static_cast<std::uint32_t>(gate.count);
      if (apply(u, waiting).changed) {
        log::info(kUpdatesLog, "actualizări: instalarea așteaptă sfârșitul apelurilor ({})", gate.count);
        updates_emit_status(app);
      }
      co_await runtime::sleep_for(env.client.clock(), kInstallPoll);
      continue;
    }
    // The request may have been withdrawn since the loop's test, so it is read again now that the
    // gate is closed.
    if (!install_requested(u)) {
      if (calls) calls->install_gate_reopen();
      break;
    }
    apply(u, event(UpdateEventKind::install_begin));
    updates_emit_status(app);
    auto copied = pending_copy(u);
    const std::shared_ptr<const UpdaterRelease> release = copied.first;
    const std::optional<fs::path> package = copied.second;
    // Written before the installer runs, since a successful install can end the process before any
    // later line is reached. The failure path below deletes it again.
    update_restart_marker_write(env.data_folder);
    std::optional<std::string> failed;
    if (!release || !package) {
      failed = i18n::tr(texts::kKitMissing);
    } else {
      log::info(kUpdatesLog, "actualizări: instalez versiunea {}", release->version);
      try {
        // The job borrows this coroutine's locals, which stay alive because the coroutine waits
        // for it to end.
        auto job = app.runtime->spawn_blocking([&app, &release, &package] { return update_install_run(app, *release, *package); });
        failed = co_await std::move(job);
      } catch (const std::exception& e) {
        // An exception becomes an ordinary failure, so the cleanup below still runs.
        failed = std::string(e.what());
      }
    }
    if (!failed) {
      log::info(kUpdatesLog, "actualizări: instalată; repornesc");
      env.restart();
      co_return;
    }
    // updater_before_exit has already run the application's exit steps, so this process can't
    // simply carry on; it restarts although the install failed.
    if (u.shutdown_started.load()) {
      log::error(kUpdatesLog, "actualizări: instalatorul nu a pornit după oprire; repornesc aplicația");
      env.restart();
      co_return;
    }
    if (calls) calls->install_gate_reopen();
    update_restart_marker_take(env.data_folder);
    UpdateEvent f = event(UpdateEventKind::install_failed);
    f.message = *failed;
    apply(u, f);
    // The package is dropped after a failed install, so the next attempt doesn't reuse the same
    // file.
    pending_forget_package(u);
    u.install_running.store(false);
    updates_emit_status(app);
    co_return;
  }
  u.install_running.store(false);
  updates_emit_status(app);
}

void updater_before_exit(const App& app) {
  // Set before the exit steps run, so an install that fails during or after them is handled by a
  // restart. An empty `exit_steps` is skipped, since calling an empty std::function throws.
  app.updates->shutdown_started.store(true);
  if (app.updates->env && app.updates->env->exit_steps) app.updates->env->exit_steps();
}

}  // namespace corvane::updates
