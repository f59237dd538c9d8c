// The updater end to end against the release server (https, the test CA):
// checks, the verified download, the install task on the live-call gate
// with an injected installer, and the schedule on the manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/fake_provider.hpp"
#include "common/file_bytes.hpp"
#include "common/temp_dir.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "common/wait_until.hpp"
#include "models/results/updater.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"
#include "startup/startup_hooks.hpp"
#include "updates/mod.hpp"
#include "util/base64.hpp"

namespace corvane::updates {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FakeProvider;
using corvane::testing::FakeProviderOptions;
using corvane::testing::TempFolder;

// The assertion ends only this helper: after a failed command the caller runs on, with the test
// already marked as failed and the command in the message.
void run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }

// Waits (real time, bounded) until the status satisfies `pred` and, when
// `settled`, no download or install task runs or is queued to run.
bool wait_status(Updates& u, const std::function<bool(const UpdaterStatus&)>& pred, bool settled = true) {
  // The status is taken anew at each poll. `steps_queued` covers the gap in which a task has been
  // asked for but hasn't begun, when both running flags are still false.
  return testing::wait_until([&] {
    const bool idle = !u.download_running && !u.install_running && u.steps_queued == 0;
    return pred(updates_status_snapshot(u)) && (!settled || idle);
  });
}

// One isolated updater: its own folder, key pair, server, clock and app state. Call `start` first,
// then `configure`, which needs the server and app that `start` makes, then `check`. The runtime
// holds a pointer to `clock`, so `clock` is declared before `rt` and destroyed after it. The event
// listener and the injected installer capture `this`, so a World must stay where it was made.
struct World {
  TempFolder dir{"updates"};
  runtime::ManualClock clock;
  std::unique_ptr<runtime::Runtime> rt;
  std::unique_ptr<FakeProvider> server;
  std::shared_ptr<AppState> state;
  App app;
  std::string pubkey;   // base64 of the public-key file
  std::string package = std::string(300000, 'p');
  std::atomic<int> installs{0};
  std::atomic<int> restarts{0};
  // What the injected installer returns; an empty value stands for an installation without a
  // failure.
  std::optional<UpdaterFailure> install_answer;
  std::atomic<int> status_events{0};

  fs::path updates_dir() const { return dir.path / "cache" / "updates"; }
  fs::path data() const { return dir.path / "data"; }

  // Signs `file` and returns the whole .minisig file as base64, the form the manifest carries. The
  // comment goes to the shell between single quotes, so it must not contain one. -W means a key
  // without a password, so minisign never stops to ask for it.
  std::string sign(const fs::path& file, const std::string& comment) {
    const fs::path sig = file.string() + ".minisig";
    run("minisign -S -W -s " + (dir.path / "k.key").string() + " -m " + file.string() + " -x " + sig.string() +
        " -t '" + comment + "'");
    return util::base64_encode(corvane::testing::file_bytes(sig));
  }

  // Serves `manifest` at /latest.json and the package at /corvane.deb.
  void start(nlohmann::json manifest_or_text, bool signed_ok = true) {
    run("minisign -G -W -p " + (dir.path / "k.pub").string() + " -s " + (dir.path / "k.key").string());
    pubkey = util::base64_encode(corvane::testing::file_bytes(dir.path / "k.pub"));
    const fs::path file = dir.path / "corvane.deb";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // minisign reads the file.
    std::ofstream(file, std::ios::binary) << package;
    std::string sig = sign(file, "timestamp:1 version:2.0.0");
    // The bad signature is a real one, made with the same key and the same comment but over other
    // bytes. Only the match between signature and package is broken, so the key and the format
    // can't be the cause of the refusal.
    if (!signed_ok) {
      const fs::path other = dir.path / "other.deb";
      std::ofstream(other, std::ios::binary) << "other bytes";
      sig = sign(other, "timestamp:1 version:2.0.0");
    }
    // A string is served as it stands, which lets a test send something that isn't JSON; any other
    // value is dumped as JSON first.
    std::string text = manifest_or_text.is_string() ? manifest_or_text.get<std::string>() : manifest_or_text.dump();
    // The loop ends because base64 has no braces, so a replacement never brings back the
    // placeholder. "{base}" is left in the text that the server gets.
    for (auto at = text.find("{sig}"); at != std::string::npos; at = text.find("{sig}")) text.replace(at, 5, sig);
    FakeProviderOptions o;
    o.tls = true;
    o.providers = {"release"};
    o.settings = {{"release", {{"manifests", {{"/latest.json", text}}}, {"files", {{"/corvane.deb", file.string()}}}}}};
    server = std::make_unique<FakeProvider>(o);

    runtime::RuntimeOptions ro;
    // Timers run on the manual clock, so scheduled work moves only when a test advances it. Waits
    // in `wait_until` still use real time.
    ro.clock = &clock;
    ro.network_threads = 2;
    ro.blocking_threads = 2;
    rt = std::make_unique<runtime::Runtime>(ro);
    AppStateOpenOptions so;
    so.secret_store = std::make_shared<MemorySecretStore>();
    auto opened = app_state_open(data(), so);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    state = std::move(opened).value();
    app = app_for_tool(state);
    app.runtime = rt.get();
    app.events->listen("update:status", [this](std::string_view, const std::string&) { ++status_events; });
  }

  // Waits until `n` more status events than `before` went out.
  bool wait_events(int before, int n) {
    return testing::wait_until([&] { return status_events.load() >= before + n; });
  }

  // An empty `endpoint` or `key` selects this World's working one, so a test passes only the value
  // it wants to break. With `check_task` false no schedule starts, and each check is one the test
  // makes itself.
  void configure(bool self_install, std::string endpoint = "", std::string key = "", bool check_task = false) {
    nlohmann::ordered_json section = {
        {"endpoints", nlohmann::ordered_json::array({endpoint.empty() ? server->base() + "/latest.json" : endpoint})},
        {"pubkey", key.empty() ? pubkey : key}};
    UpdatesOptions o;
    o.self_install = self_install;
    o.http.clock = &clock;
    o.http.extra_ca_pem = server->ca_pem();
    o.updates_dir = updates_dir();
    o.check_task = check_task;
    // The installer is handed the package's bytes, not a path, so comparing them here shows that
    // what was saved and read back is what the server sent.
    o.install = [this](const Updater&, const UpdaterRelease&, std::string_view bytes) -> std::optional<UpdaterFailure> {
      EXPECT_EQ(bytes, package);
      ++installs;
      return install_answer;
    };
    o.restart = [this] { ++restarts; };
    updates_configure_with(app, &section, o);
  }

  // A check runs only if `updates_begin_check` accepts it; with updates disabled this does
  // nothing. It returns when the check is over, but a download the check asked for may still be
  // running, so tests with self-install follow it with `wait_status`.
  void check(bool manual = true) {
    if (updates_begin_check(*app.updates)) rt->block_on(update_check_once(app, manual));
  }
  UpdaterStatus status() { return updates_status_snapshot(*app.updates); }
  std::size_t requests_for(const std::string& path) {
    std::size_t n = 0;
    for (auto& r : server->requests()) n += r.value("path", "") == path;
    return n;
  }
  // Advances the clock by `d` and waits until a task has parked on it again.
  void advance_and_settle(runtime::Duration d) {
    // The count is read before the clock moves. Read afterwards, it could already include the
    // task's new timer, and the wait would then look for one more that never comes.
    const auto armed = clock.armed_total();
    clock.advance(d);
    testing::wait_until([&] { return clock.armed_total() != armed; });
  }
};

// The placeholders are filled in stages: PLATFORM by `release_manifest`, "{sig}" by `World::start`
// once the package has been signed.
const char* kRelease = R"({"version":"2.0.0","notes":"Fixes","pub_date":"2025-06-01T10:00:00Z",
  "platforms":{"PLATFORM":{"url":"{base}/corvane.deb","signature":"{sig}"}}})";

// Uses the first target key the updater itself reports, so the manifest fits the machine the test
// runs on. A version such as "1.0.0" changes only the manifest; the signature's comment keeps
// 2.0.0.
std::string release_manifest(std::string version = "2.0.0") {
  std::string text = kRelease;
  text.replace(text.find("PLATFORM"), 8, updater_target_keys().front());
  text.replace(text.find("2.0.0"), 5, version);
  return text;
}

// The install request alone: the test starts the task it calls for itself.
void request_install(App& app) {
  // `update_apply` is called with `mu` held, here and in the test that applies the "later"
  // command.
  std::lock_guard lock(app.updates->mu);
  UpdateEvent e;
  e.kind = UpdateEventKind::install_command;
  (void)update_apply(*app.updates, e);
}

TEST(UpdaterFlow, CheckOffersTheReleaseWithoutFetchingThePackage) {
  World w;
  w.start(release_manifest());
  w.configure(false);
  // The language is set by a free function and not through the World, so it carries over from one
  // test to the next. A test that compares messages sets it before the step that produces them.
  ui_language_set(UiLanguage::En);
  w.check();
  const UpdaterStatus s = w.status();
  EXPECT_EQ(s.phase, UpdatePhase::available);
  EXPECT_EQ(s.update, (UpdateInfo{"2.0.0", "Fixes", "2025-06-01T10:00:00Z"}));
  EXPECT_TRUE(s.checked_at);
  EXPECT_FALSE(s.self_install);
  EXPECT_EQ(w.requests_for("/corvane.deb"), 0u);
}

TEST(UpdaterFlow, UpToDateBadManifestAndStoppedServer) {
  {
    World w;
    w.start(release_manifest("1.0.0"));
    w.configure(true);
    w.check();
    // The server offers 1.0.0, which isn't newer than the running version, so nothing is offered.
    EXPECT_EQ(w.status().phase, UpdatePhase::up_to_date);
  }
  {
    World w;
    w.start(std::string("<html>not json</html>"));
    w.configure(true);
    ui_language_set(UiLanguage::En);
    w.check();
    EXPECT_EQ(w.status().phase, UpdatePhase::error);
    EXPECT_EQ(w.status().error, "The latest version's details weren't found on the server. Try again later.");
  }
  {
    World w;
    w.start(release_manifest());
    w.configure(false);
    w.check();
    const auto checked = w.status().checked_at;
    w.server->stop();
    ui_language_set(UiLanguage::Ro);
    w.check(false);  // an automatic check that fails keeps what was found
    EXPECT_EQ(w.status().phase, UpdatePhase::available);
    EXPECT_EQ(w.status().checked_at, checked);
    EXPECT_FALSE(w.status().error);
    // The server is still stopped; only the manual flag differs from the check before. A failure
    // the user asked for is shown and replaces the "available" phase.
    w.check(true);
    EXPECT_EQ(w.status().phase, UpdatePhase::error);
    EXPECT_EQ(w.status().error,
              "Serverul de actualizări nu răspunde sau nu există conexiune la internet. Încearcă mai târziu.");
  }
}

TEST(UpdaterFlow, SelfInstallDownloadsVerifiesAndSavesThePackage) {
  World w;
  w.start(release_manifest());
  w.configure(true);
  w.check();
  // Nobody asks for this download: with `self_install` on, the check itself queues it once it
  // finds the release.
  ASSERT_TRUE(wait_status(*w.app.updates, [](const UpdaterStatus& s) { return s.phase == UpdatePhase::ready; }))
      << json::to_text(w.status());
  EXPECT_EQ(corvane::testing::file_bytes(w.updates_dir() / "corvane-2.0.0.update"), w.package);
  EXPECT_FALSE(w.status().progress);
  // The same release found again keeps the package and downloads nothing.
  w.check();
  EXPECT_EQ(w.status().phase, UpdatePhase::ready);
  EXPECT_EQ(w.requests_for("/corvane.deb"), 1u);
}

TEST(UpdaterFlow, APackageThatFailsItsSignatureNeverReachesTheDisk) {
  World w;
  w.start(release_manifest(), false);
  w.configure(true);
  ui_language_set(UiLanguage::En);
  w.check();
  // The phase is "available" both before the download and after its failure, so the phase alone
  // would match too early. The settled part of the wait is what shows that the attempt is over. A
  // failed automatic download shows no error.
  ASSERT_TRUE(wait_status(*w.app.updates, [](const UpdaterStatus& s) { return s.phase == UpdatePhase::available; }));
  EXPECT_EQ(w.requests_for("/corvane.deb"), 1u);
  EXPECT_FALSE(fs::exists(w.updates_dir() / "corvane-2.0.0.update"));
  // Asked to install, the download runs again and the failure is shown.
  request_install(w.app);
  w.rt->block_on(update_download_task(w.app));
  EXPECT_EQ(w.status().phase, UpdatePhase::error);
  EXPECT_EQ(w.status().error, "The downloaded package doesn't have a valid signature, so it wasn't installed.");
  EXPECT_FALSE(fs::exists(w.updates_dir() / "corvane-2.0.0.update"));
}

// The automatic download and an install pressed before it began both ask
// for the package: one download runs, and its failure stays on screen.
TEST(UpdaterFlow, ADownloadAskedTwiceBeforeItBeganRunsOnceAndKeepsItsFailure) {
  World w;
  w.start(release_manifest(), false);
  w.configure(true);
  ui_language_set(UiLanguage::En);
  // The copy shares the same `Updates` object, so what its check finds is visible through `w.app`;
  // only the runtime pointer differs.
  App held = w.app;  // no loop: the download the check asks for waits here
  held.runtime = nullptr;
  ASSERT_TRUE(updates_begin_check(*held.updates));
  w.rt->block_on(update_check_once(held, true));
  ASSERT_EQ(w.status().phase, UpdatePhase::available);
  request_install(w.app);
  // One run for each of the two requests. The first downloads and fails; the second must find
  // nothing left to do, or the request count would be 2 and the shown error could be lost.
  w.rt->block_on(update_download_task(w.app));
  w.rt->block_on(update_download_task(w.app));
  EXPECT_EQ(w.status().phase, UpdatePhase::error);
  EXPECT_EQ(w.status().error, "The downloaded package doesn't have a valid signature, so it wasn't installed.");
  EXPECT_EQ(w.requests_for("/corvane.deb"), 1u);
}

TEST(UpdaterFlow, HttpEndpointOrShortKeyLeavesUpdatesOff) {
  World w;
  w.start(release_manifest());
  // A plain http address is refused when configuring, so nothing ever tries to connect to it.
  w.configure(true, "http://127.0.0.1:9/latest.json");
  EXPECT_EQ(w.status().phase, UpdatePhase::disabled);
  EXPECT_FALSE(updates_begin_check(*w.app.updates));
  // The text has the two lines of a minisign public key, but eight base64 characters hold only 6
  // bytes, while such a key has 42. The endpoint is the good one here, so the key alone turns
  // updates off.
  w.configure(true, "", util::base64_encode("untrusted comment: minisign public key\nRWQ8PEWU\n"));
  EXPECT_EQ(w.status().phase, UpdatePhase::disabled);
  w.check();
  EXPECT_TRUE(w.server->requests().empty());
}

// Two live calls hold the installation; each that ends counts down with one
// event; the gate closes when none is left and the marker is written.
TEST(UpdaterFlow, InstallWaitsForTheLiveCallsThenInstalls) {
  World w;
  w.start(release_manifest());
  w.configure(true);
  std::vector<std::string> events;
  // A second listener beside the World's counter. It records only the phases of the wait, so the
  // final comparison shows one event per count and no repeats between polls.
  w.app.events->listen("update:status", [&](std::string_view, const std::string& p) {
    auto j = nlohmann::json::parse(p);
    if (j["phase"] == "waiting_for_calls") events.push_back(std::to_string(j["active_calls"].get<int>()));
    if (j["phase"] == "installing") events.push_back("installing");
  });
  w.check();
  ASSERT_TRUE(wait_status(*w.app.updates, [](const UpdaterStatus& s) { return s.phase == UpdatePhase::ready; }));
  auto& calls = *w.state->engine.sessions;
  // Each value stands for a live call for as long as it is held; `reset` ends the call.
  auto one = calls.call_start_gate_enter();
  auto two = calls.call_start_gate_enter();
  ASSERT_TRUE(one && two);
  request_install(w.app);
  // Read before the task starts, for the same reason as in `advance_and_settle`: the new timer
  // shows that the task has counted the calls and parked.
  auto armed = w.clock.armed_total();
  auto task = w.rt->spawn(update_install_task(w.app));
  testing::wait_until([&] { return w.clock.armed_total() != armed; });
  EXPECT_EQ(w.status().phase, UpdatePhase::waiting_for_calls);
  EXPECT_EQ(w.status().active_calls, 2u);
  one.reset();
  w.advance_and_settle(kInstallPoll);
  EXPECT_EQ(w.status().active_calls, 1u);
  two.reset();
  // A plain advance, because with no call left the task finishes instead of parking again, and
  // waiting for a new timer would only run into the time limit.
  w.clock.advance(kInstallPoll);
  task.wait();
  EXPECT_EQ(w.installs.load(), 1);
  EXPECT_EQ(w.restarts.load(), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"2", "1", "installing"}));
  // After a successful installation the gate stays closed, since a restart follows; the failure
  // and "later" tests find it open again.
  EXPECT_FALSE(calls.call_start_gate_enter());  // refused while installing
  // The next start takes the marker.
  EXPECT_TRUE(update_restart_marker_take(w.data()));
  EXPECT_FALSE(update_restart_marker_take(w.data()));
}

TEST(UpdaterFlow, LaterDuringTheWaitLeavesTheGateOpen) {
  World w;
  w.start(release_manifest());
  w.configure(true);
  w.check();
  ASSERT_TRUE(wait_status(*w.app.updates, [](const UpdaterStatus& s) { return s.phase == UpdatePhase::ready; }));
  auto call = w.state->engine.sessions->call_start_gate_enter();
  request_install(w.app);
  auto task = w.rt->spawn(update_install_task(w.app));
  // Not settled, because the install task is itself running during the wait and a settled wait
  // could never succeed.
  ASSERT_TRUE(wait_status(*w.app.updates, [](const UpdaterStatus& s) { return s.phase == UpdatePhase::waiting_for_calls; },
                          false));
  {
    std::lock_guard lock(w.app.updates->mu);
    UpdateEvent later;
    later.kind = UpdateEventKind::later_command;
    update_apply(*w.app.updates, later);
  }
  // The command changes the status at once, before the task has woken from its poll.
  EXPECT_EQ(w.status().phase, UpdatePhase::ready);
  EXPECT_EQ(w.status().active_calls, 0u);
  call.reset();
  // The call has ended, so the task would be free to install; it must notice on waking that the
  // installation was put off.
  w.clock.advance(kInstallPoll);
  task.wait();
  EXPECT_EQ(w.installs.load(), 0);
  EXPECT_TRUE(w.state->engine.sessions->call_start_gate_enter());
  EXPECT_FALSE(w.app.updates->install_running);
}

TEST(UpdaterFlow, APackageDeletedByHandFailsAndReopensTheGate) {
  World w;
  w.start(release_manifest());
  w.configure(true);
  w.check();
  ASSERT_TRUE(wait_status(*w.app.updates, [](const UpdaterStatus& s) { return s.phase == UpdatePhase::ready; }));
  // The status still says "ready" after this: the file is missed only when the install task reads
  // it.
  fs::remove(w.updates_dir() / "corvane-2.0.0.update");
  ui_language_set(UiLanguage::Ro);
  request_install(w.app);
  w.rt->block_on(update_install_task(w.app));
  const UpdaterStatus s = w.status();
  EXPECT_EQ(s.phase, UpdatePhase::error);
  ASSERT_TRUE(s.error);
  EXPECT_TRUE(s.error->starts_with("Kitul descărcat nu mai poate fi citit: ")) << *s.error;
  EXPECT_TRUE(s.update);  // still offered
  EXPECT_FALSE(fs::exists(w.data() / kRestartMarker));
  EXPECT_TRUE(w.state->engine.sessions->call_start_gate_enter());
  EXPECT_EQ(w.installs.load(), 0);
}

// The Linux installer refuses, before any exit step ran.
TEST(UpdaterFlow, TheLinuxInstallerNeverRunsThePackage) {
  World w;
  w.start(release_manifest());
  w.configure(true);
  w.check();
  ASSERT_TRUE(wait_status(*w.app.updates, [](const UpdaterStatus& s) { return s.phase == UpdatePhase::ready; }));
  ui_language_set(UiLanguage::En);
  const Updater updater{};
  // Calls the platform's own installer directly; the other tests go through the injected one.
  const UpdaterFailure f = updater_install(updater, UpdaterRelease{}, w.package);
  EXPECT_EQ(f.kind, UpdaterFailure::Kind::other);
  EXPECT_EQ(update_error_message(f), "The update didn't work: no installer runs on this system");
}

// The schedule: 30 s after start, then every 6 hours; a failed automatic
// check goes back to "idle" without an error.
TEST(UpdaterFlow, ChecksThirtySecondsAfterStartThenEverySixHours) {
  World w;
  w.start(release_manifest("1.0.0"));
  w.configure(false, "", "", true);
  // The schedule must have set its first timer before time moves, or the 29 seconds would pass
  // without it and 29 + 1 would no longer make 30.
  ASSERT_TRUE(w.clock.wait_pending(1));
  w.clock.advance(std::chrono::seconds(29));
  EXPECT_EQ(w.requests_for("/latest.json"), 0u);
  w.clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(w.wait_events(0, 2));  // "checking", then its outcome
  EXPECT_EQ(w.status().phase, UpdatePhase::up_to_date);
  EXPECT_EQ(w.requests_for("/latest.json"), 1u);
  const auto checked = w.status().checked_at;
  w.server->stop();
  w.clock.advance(kCheckInterval - std::chrono::seconds(1));
  // One second short of the interval no new event may have gone out; the next second completes it.
  EXPECT_EQ(w.status_events.load(), 2);
  w.clock.advance(std::chrono::seconds(1));
  // A failed automatic check also sends two events, "checking" and the return to the earlier
  // phase, so the total reaches 4.
  ASSERT_TRUE(w.wait_events(2, 2));  // the failed check goes back to the phase before it
  EXPECT_EQ(w.status().phase, UpdatePhase::up_to_date);
  EXPECT_FALSE(w.status().error);
  EXPECT_EQ(w.status().checked_at, checked);
}

// The program's start-up runs the updater's steps: the marker of an update
// restart is taken and the updater state configured.
TEST(UpdaterHooks, StartUpRunsTheUpdaterSteps) {
  const startup::StartupHooks& h = startup::startup_hooks();
  ASSERT_TRUE(h.update_restart_marker_take);
  ASSERT_TRUE(h.updates_configure);
  TempFolder dir{"marker"};
  // The marker is written by the updater and taken through the hook, which shows that both use the
  // same file in the data folder.
  update_restart_marker_write(dir.path);
  EXPECT_EQ(corvane::testing::file_bytes(dir.path / kRestartMarker), "1");
  EXPECT_TRUE(h.update_restart_marker_take(dir.path));
  EXPECT_FALSE(fs::exists(dir.path / kRestartMarker));
  App app;
  app.updates = std::make_shared<Updates>();
  h.updates_configure(app);  // the packaged section: an empty key
  EXPECT_EQ(updates_status_snapshot(*app.updates).phase, UpdatePhase::disabled);
  // The download page is filled in even when updates are disabled, so the status can still point
  // to it.
  EXPECT_EQ(updates_status_snapshot(*app.updates).download_page, kDownloadPage);
  EXPECT_FALSE(app.updates->enabled);
}

}  // namespace
}  // namespace corvane::updates
