// The set-up step on a real data folder with the test shell: what it lays
// out, the order of its steps, start hidden, the close rule, and the
// command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "common/temp_dir.hpp"
#include "db/lock.hpp"
#include "app/app_state.hpp"
#include "base/log.hpp"
#include "platform/shell/fake_shell.hpp"
#include "platform/system_figures.hpp"
#include "startup/app.hpp"
#include "startup/process_folders.hpp"

namespace corvane::startup {
namespace {

namespace fs = std::filesystem;

struct TempDir : testing::TempFolder {
  TempDir() : TempFolder("corvane-setup") {}
};

// The shell pointer and the lambdas refer to this object, so a harness must not be copied or moved
// once built. The folder is declared first and therefore destroyed last, after the app that has
// its files open.
struct SetupHarness {
  TempDir dir;
  shell::FakeShell shell;
  App app;
  StartupHooks hooks;
  std::vector<std::string> trace;
  std::vector<std::function<void()>> spawned;
  bool restarted = false;

  SetupHarness() {
    app.shell = &shell;
    // Jobs are only queued, so the trace shows the order of the set-up step itself and none of the
    // work of its tasks.
    app.spawn = [this](std::function<void()> job) {
      trace.push_back("(spawn)");
      spawned.push_back(std::move(job));
    };
    hooks.recover_live_calls = [this](db::Connection&, const fs::path&) -> Result<std::int64_t> {
      trace.push_back("recover_live_calls");
      // The count comes back in a log line: the first test looks for "2 apeluri".
      return 2;
    };
    hooks.import_recover = [this](const App&) { trace.push_back("import_recover"); };
    hooks.retention_start = [this](const App&) { trace.push_back("retention_start"); };
    // Reads restarted when the hook runs, so a test may change the field after building the
    // harness.
    hooks.update_restart_marker_take = [this](const fs::path&) {
      trace.push_back("update_restart_marker_take");
      return restarted;
    };
    hooks.updates_configure = [this](const App&) { trace.push_back("updates_configure"); };
  }
  SetupInput input(std::vector<std::string> args = {"corvane"}) {
    SetupInput in;
    // The "data" folder is only named here, not created; making it is left to the set-up step.
    in.data_folder = dir.path / "data";
    in.args = std::move(args);
    return in;
  }
};

TEST(AppSetup, LaysOutTheFolderOpensTheStateAndStartsEverythingInOrder) {
  SetupHarness h;
  // The expected window size further down, 1280x689, has to fit into this 1366x728 area.
  h.shell.current_monitor = shell::MonitorArea{0, 0, 1366, 728, 1.0};
  log::Capture capture;
  ASSERT_TRUE(app_setup(h.app, h.input(), h.hooks));
  ASSERT_TRUE(h.app.state);
  for (const char* sub : {"models", "recordings", "documents", "bin"}) {
    EXPECT_TRUE(fs::is_directory(h.dir.path / "data" / sub)) << sub;
  }
  EXPECT_TRUE(fs::is_regular_file(h.dir.path / "data" / "corvane.sqlite"));
  EXPECT_TRUE(models_folder().has_value());  // the first set-up of the process names it
  // The whole vector is compared, so an added, missing or moved step fails. The four hooks come
  // before the seven spawns, and updates_configure comes after the last of them.
  EXPECT_EQ(h.trace, (std::vector<std::string>{"recover_live_calls", "import_recover", "retention_start",
                                               "update_restart_marker_take",
                                               "(spawn)", "(spawn)", "(spawn)", "(spawn)", "(spawn)", "(spawn)",
                                               "(spawn)", "updates_configure"}));
  // keep_in_tray is on by default: the tray icon is there, the window fitted and shown.
  EXPECT_TRUE(h.shell.tray());
  EXPECT_TRUE(h.shell.visible());
  auto calls = h.shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_size 1280x689"), calls.end());
  // Only the texts are collected and searched, so other log lines may come and go without breaking
  // the test.
  std::vector<std::string> lines;
  for (const auto& r : capture.records()) lines.push_back(r.text);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "db: 2 apeluri rămase „live” au fost închise ca eroare"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "fereastra principală creată (1280×689 px fizici)"), lines.end());
  for (auto& job : h.spawned) job();  // the tasks run with the state they were given
}

TEST(AppSetup, StartsHiddenOnlyForAnAutostartThatKeepsToTheTray) {
  struct Case {
    std::vector<std::string> args;
    bool restarted;
    bool hidden;
  };
  // The flag has to match exactly: a value after it or capital letters make it an ordinary
  // argument. An exact match still shows the window when the update marker was taken.
  const Case cases[] = {
      {{"corvane", "--autostart"}, false, true},
      {{"corvane", "--autostart"}, true, false},  // after an update restart the window shows
      {{"corvane", "--autostart=1"}, false, false},
      {{"corvane", "--AUTOSTART"}, false, false},
      {{"corvane"}, false, false},
  };
  for (const auto& c : cases) {
    // A new harness for each case gives it its own folder, shell state and trace.
    SetupHarness h;
    h.restarted = c.restarted;
    ASSERT_TRUE(app_setup(h.app, h.input(c.args), h.hooks));
    EXPECT_EQ(!h.shell.visible(), c.hidden) << c.args.back() << " restarted=" << c.restarted;
  }
  // The cases above run with keep_in_tray at its default, which is on, so the rule for the other
  // setting is asked directly.
  EXPECT_FALSE(start_hidden(true, false, false));  // keep_in_tray off: shown
}

TEST(AppSetup, FailuresThatEndStartUp) {
  {
    SetupHarness h;
    fs::create_directories(h.dir.path / "data" / "corvane.sqlite");  // a folder where the database goes
    auto r = app_setup(h.app, h.input(), h.hooks);
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::is_directory(h.dir.path / "data" / "recordings"));  // nothing undone
    // The database is opened before the first hook, so a failure there leaves the trace empty.
    EXPECT_TRUE(h.trace.empty());
  }
  {
    SetupHarness h;
    // Replaces the harness's hook, so this one writes no trace. An error from the recovery ends
    // the set-up instead of being logged and passed over.
    h.hooks.recover_live_calls = [](db::Connection&, const fs::path&) -> Result<std::int64_t> {
      return app_error_db("locked");
    };
    EXPECT_FALSE(app_setup(h.app, h.input(), h.hooks));
  }
  {
    SetupHarness h;
    h.shell.failing = {"post"};  // the tray job can't be handed over
    auto r = app_setup(h.app, h.input(), h.hooks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "internal");
    // The trace shows where the tray job belongs: after import_recover and before retention_start.
    // No task has been spawned at that point.
    EXPECT_TRUE(h.trace == (std::vector<std::string>{"recover_live_calls", "import_recover"}));
  }
  {
    SetupHarness h;
    // Not being able to read the window's size is fatal, while a failing current_monitor is only
    // logged, as the next test shows.
    h.shell.failing = {"inner_size"};
    EXPECT_FALSE(app_setup(h.app, h.input(), h.hooks));
  }
  {
    SetupHarness h;
    SetupInput in = h.input();
    // Without a data folder there is nowhere to open the state, so the set-up reports an error and
    // doesn't pick a place of its own.
    in.data_folder.reset();
    EXPECT_FALSE(app_setup(h.app, in, h.hooks));
  }
  {
    // The display-adapter warm-up thread can't be made.
    SetupHarness h;
    gpu_probe_fail_spawn_for_tests(EAGAIN);
    auto r = app_setup(h.app, h.input(), h.hooks);
    // The forced failure doesn't belong to the harness, so it is lifted before the first assertion
    // that could leave the test and carry it into later ones.
    gpu_probe_fail_spawn_for_tests(0);
    ASSERT_FALSE(r);
    // rfind with position 0 is a prefix check; the system's own error text after the prefix is
    // left open.
    EXPECT_EQ(r.error().message.rfind("failed to spawn thread: ", 0), 0u) << r.error().message;
    // The same trace as for the failing tray job: the warm-up thread is also started before
    // retention_start and the tasks.
    EXPECT_TRUE(h.trace == (std::vector<std::string>{"recover_live_calls", "import_recover"}));
  }
}

TEST(AppSetup, AWindowThatCannotBeFittedOrIsMissingDoesNotStopStartUp) {
  {
    SetupHarness h;
    // The fitting fails but set-up goes on; the warning carries the shell's error text after the
    // colon.
    h.shell.failing = {"current_monitor"};
    log::Capture capture;
    ASSERT_TRUE(app_setup(h.app, h.input(), h.hooks));
    std::vector<std::string> lines;
    for (const auto& r : capture.records()) lines.push_back(r.text);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "fereastra principală nu a putut fi potrivită pe ecran: current_monitor failed"),
              lines.end());
  }
  {
    // A browser page as the window: nothing measured, still hidden on an autostart.
    SetupHarness h;
    // The same failure ended the set-up in the test above. Success here shows that the size isn't
    // asked for when window_geometry is off.
    h.shell.failing = {"inner_size"};
    SetupInput in = h.input({"corvane", "--autostart"});
    in.window_geometry = false;
    ASSERT_TRUE(app_setup(h.app, in, h.hooks));
    EXPECT_FALSE(h.shell.visible());
  }
  {
    SetupHarness h;
    h.shell.window = false;
    ASSERT_TRUE(app_setup(h.app, h.input({"corvane", "--autostart"}), h.hooks));
    // An autostart would normally hide the window; with no window the call must be left out, not
    // made and ignored.
    for (const auto& c : h.shell.calls()) EXPECT_NE(c, "hide");
  }
}

TEST(AppSetup, ClosingTheWindowFollowsKeepInTray) {
  SetupHarness h;
  ASSERT_TRUE(app_setup(h.app, h.input(), h.hooks));
  h.shell.set_window_event_handler([&](shell::WindowEvent e) { return on_window_event(h.app, e); });
  // True means the event was dealt with: the window is hidden, and the application goes on without
  // an exit status.
  EXPECT_TRUE(h.shell.send_window_event(shell::WindowEvent::close_requested));
  EXPECT_FALSE(h.shell.visible());
  EXPECT_FALSE(h.shell.exit_status());

  Settings s = app_state_settings(*h.app.state);
  s.keep_in_tray = false;
  // The handler isn't installed again after saving, so the next close shows that the setting is
  // read from the state at the time of the event.
  ASSERT_TRUE(app_state_save_settings(*h.app.state, s));
  EXPECT_FALSE(h.shell.send_window_event(shell::WindowEvent::close_requested));
  EXPECT_EQ(h.shell.exit_status(), 0);
}

TEST(LaunchOptions, CommandLine) {
  // Port 0 is accepted as a value, and the unknown "extra" doesn't fail the parse. The autostart
  // flag stays in args, where launched_by_autostart looks for it.
  auto o = launch_options_parse({"corvane", "--headless", "--ui-port", "0", "--autostart", "extra"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o.value().headless);
  EXPECT_EQ(o.value().ui_port, 0);
  EXPECT_TRUE(launched_by_autostart(o.value().args));
  auto p = launch_options_parse({"corvane", "--ui-port=8790"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p.value().ui_port, 8790);
  EXPECT_FALSE(p.value().headless);
  // The port must be a whole decimal number that fits 16 bits: 65536 is one too many, and "80x"
  // fails for what follows the digits.
  for (auto bad : {"65536", "-1", "x", "80x", ""}) {
    EXPECT_FALSE(launch_options_parse({"corvane", "--ui-port", bad})) << bad;
  }
  EXPECT_FALSE(launch_options_parse({"corvane", "--ui-port"}));
  EXPECT_TRUE(launched_by_autostart({"--autostart"}));  // the program path counts too
  EXPECT_FALSE(launched_by_autostart({"corvane", "--autostart=1", "--Autostart"}));
}

}  // namespace
}  // namespace corvane::startup
