/*
 * Drives the tray rules against a fake shell that keeps window and tray requests in order and
 * fails where a test's switches say, so no desktop is needed. Syncing the tray posts a job to the
 * window thread: called there it runs at once, from another thread it waits for run_queued.
 * Creating the tray hands the shell a menu, and the handlers stored by set_tray_handlers lead
 * clicks back to showing the window or quitting. Labels and errors follow the current language, so
 * tests that compare such text hold a LanguageOverride meanwhile.
 */
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "base/log.hpp"
#include "app/tray.hpp"

namespace corvane {
namespace {

using shell::TrayEvent;
using shell::WindowEvent;

// A shell that records requests. post_to_window runs at once on the thread
// that made it (the "window thread") and queues from any other.
class RecordingShell : public shell::ShellHost {
 public:
  // Requests in the order they came, failed ones included, since each is noted before its outcome
  // is chosen.
  std::vector<std::string> calls;
  // Has no lock: tests may read it after the posting thread is joined, not while it runs.
  std::deque<std::function<void()>> queued;
  bool window = true;
  bool tray = false;
  // Makes post_to_window fail before it looks at the thread, so a call from the window thread is
  // refused too.
  bool refuse_posts = false;
  bool fail_tray_create = false;
  bool fail_set_menu = false;
  shell::TrayMenu menu;
  std::function<void(std::string_view)> on_menu;
  std::function<void(TrayEvent)> on_icon;
  std::optional<int> exited;
  // The thread that constructs the shell counts as the window thread.
  std::thread::id owner = std::this_thread::get_id();

  void run_queued() {
    while (!queued.empty()) {
      auto job = std::move(queued.front());
      queued.pop_front();
      job();
    }
  }

  bool on_window_thread() const override { return std::this_thread::get_id() == owner; }
  Status post_to_window(std::function<void()> job) override {
    if (refuse_posts) return app_error_new(codes::internal, "event loop closed");
    if (on_window_thread()) {
      job();
    } else {
      queued.push_back(std::move(job));
    }
    return {};
  }
  bool has_main_window() const override { return window; }
  Status window_show() override { return note("show", {}); }
  // Hide and unminimize fail on every call here, so the tests can see that callers carry on
  // regardless.
  Status window_hide() override { return note("hide", app_error_new(codes::internal, "hide failed")); }
  Status window_unminimize() override { return note("unminimize", app_error_new(codes::internal, "x")); }
  Status window_set_focus() override { return note("focus", {}); }
  void set_window_event_handler(std::function<bool(WindowEvent)>) override {}
  bool tray_exists() const override { return tray; }
  Status tray_create(const shell::TrayMenu& m, std::string_view tooltip) override {
    calls.push_back("tray_create " + std::string(tooltip));
    // tray stays false on failure, so tray_exists reports none and a later sync tries again.
    if (fail_tray_create) return app_error_new(codes::internal, "no bus");
    tray = true;
    menu = m;
    return {};
  }
  Status tray_remove() override {
    calls.push_back("tray_remove");
    tray = false;
    return {};
  }
  Status tray_set_menu(const shell::TrayMenu& m) override {
    calls.push_back("tray_set_menu");
    // The stored menu is replaced on success alone; a refused change leaves the old one to
    // compare.
    if (fail_set_menu) return app_error_new(codes::internal, "menu refused");
    menu = m;
    return {};
  }
  void set_tray_handlers(std::function<void(std::string_view)> m, std::function<void(TrayEvent)> i) override {
    on_menu = std::move(m);
    on_icon = std::move(i);
  }
  void set_command_handler(shell::CommandHandler) override {}
  Status emit_event(std::string_view, std::string_view) override { return {}; }
  Status open_url(std::string_view) override { return {}; }
  Status reveal_path(std::string_view) override { return {}; }
  Result<std::vector<std::string>> file_dialog(const shell::FileDialogRequest&) override {
    return std::vector<std::string>{};
  }
  void exit(int status) override { exited = status; }
  int run() override { return exited.value_or(0); }

 private:
  Status note(const char* what, Status outcome) {
    calls.push_back(what);
    return outcome;
  }
};

std::vector<std::string> labels(const shell::TrayMenu& m) {
  std::vector<std::string> out;
  for (const auto& i : m) out.push_back(i.separator ? "--" : i.id + ":" + i.label);
  return out;
}

TEST(TrayMenu, LabelsFollowTheLanguage) {
  struct Case {
    // 200 has no labels of its own and gets those of 0.
    std::uint8_t lang;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {"show:Deschide Corvane", "--", "quit:Ieșire din Corvane"}},
      {1, {"show:Open Corvane", "--", "quit:Quit Corvane"}},
      {2, {"show:Apri Corvane", "--", "quit:Esci da Corvane"}},
      {3, {"show:Abrir Corvane", "--", "quit:Salir de Corvane"}},
      {200, {"show:Deschide Corvane", "--", "quit:Ieșire din Corvane"}},
  };
  for (const auto& c : cases) {
    LanguageOverride lang(c.lang);
    EXPECT_EQ(labels(tray_menu_build()), c.expected) << int(c.lang);
  }
}

TEST(TrayRules, ShellErrorsBecomeInternalInTheCurrentLanguage) {
  LanguageOverride it(2);
  AppError e = app_error_from_shell("boom");
  EXPECT_EQ(e.code, "internal");
  EXPECT_EQ(e.message, "Errore interno: boom");
}

TEST(TrayRules, CloseHidesOnlyWithKeepInTray) {
  RecordingShell s;
  // The return value says whether the close is cancelled: false lets the window close, and nothing
  // is asked of the shell.
  EXPECT_FALSE(tray_on_window_event(s, WindowEvent::close_requested, false));
  EXPECT_TRUE(s.calls.empty());
  // A failed hide still cancels the close.
  EXPECT_TRUE(tray_on_window_event(s, WindowEvent::close_requested, true));
  EXPECT_EQ(s.calls, std::vector<std::string>{"hide"});
}

TEST(TrayRules, ShowMakesAllThreeRequestsDespiteFailures) {
  RecordingShell s;
  tray_show_main_window(s);
  // unminimize fails in this shell, yet focus is still asked for after it.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
  RecordingShell none;
  none.window = false;
  tray_show_main_window(none);
  EXPECT_TRUE(none.calls.empty());
}

TEST(TrayRules, SecondLaunchShowsUnlessExactlyAutostart) {
  struct Case {
    // An argument must equal --autostart in full and by case, whether it comes second or third;
    // "--autostart=1" does not count. An empty list shows the window.
    std::vector<std::string> args;
    bool shows;
  } cases[] = {
      {{"/usr/bin/corvane"}, true},
      {{"/usr/bin/corvane", "--autostart"}, false},
      {{"/usr/bin/corvane", "--minimized", "--autostart", "x"}, false},
      {{"/usr/bin/corvane", "--AUTOSTART"}, true},
      {{"/usr/bin/corvane", "--autostart=1"}, true},
      {{}, true},
  };
  for (const auto& c : cases) {
    RecordingShell s;
    single_instance_activated(s, c.args, "/tmp");
    EXPECT_EQ(!s.calls.empty(), c.shows);
    EXPECT_EQ(single_instance_should_show(c.args), c.shows);
  }
}

TEST(TraySync, CreatesOnceRemovesAndRetriesAfterFailure) {
  LanguageOverride es(3);
  RecordingShell s;
  ASSERT_TRUE(tray_sync(s, true).ok());
  // The second call finds tray_exists true and asks for nothing, so a single tray_create is noted.
  ASSERT_TRUE(tray_sync(s, true).ok());
  EXPECT_EQ(s.calls, std::vector<std::string>{"tray_create Corvane"});
  EXPECT_EQ(labels(s.menu), (std::vector<std::string>{"show:Abrir Corvane", "--", "quit:Salir de Corvane"}));
  ASSERT_TRUE(tray_sync(s, false).ok());
  ASSERT_TRUE(tray_sync(s, false).ok());
  EXPECT_EQ(s.calls.back(), "tray_remove");
  EXPECT_EQ(s.calls.size(), 2u);

  // A failed creation shows in the log and not in the returned status, so the capture starts
  // before it.
  log::Capture logs;
  s.fail_tray_create = true;
  ASSERT_TRUE(tray_sync(s, true).ok());  // the job's outcome isn't the caller's
  EXPECT_FALSE(s.tray);
  auto records = logs.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().target, "corvane_lib::tray");
  // The first half stays as it is under the Spanish override; "Error interno" follows the language
  // and is wrapped around the shell's own "no bus".
  EXPECT_EQ(records.back().text, "tray: iconița nu a putut fi creată: Error interno: no bus");
  s.fail_tray_create = false;
  ASSERT_TRUE(tray_sync(s, true).ok());
  EXPECT_TRUE(s.tray);
}

TEST(TraySync, FromAnotherThreadIsPostedInOrder) {
  RecordingShell s;
  std::thread([&] {
    ASSERT_TRUE(tray_sync(s, true).ok());
    ASSERT_TRUE(tray_sync(s, false).ok());
  }).join();
  // The join comes first, so both jobs are queued and nothing else touches the shell. Each job
  // looks at the tray when it runs, not when it is posted: the removal finds the tray that the job
  // before it made.
  EXPECT_TRUE(s.calls.empty());
  s.run_queued();
  EXPECT_EQ(s.calls, (std::vector<std::string>{"tray_create Corvane", "tray_remove"}));
}

TEST(TraySync, RefusedHandOverIsAnInternalError) {
  LanguageOverride en(1);
  RecordingShell s;
  s.refuse_posts = true;
  Status st = tray_sync(s, true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "internal");
  EXPECT_EQ(st.error().message, "Internal error: event loop closed");

  log::Capture logs;
  tray_menu_refresh(s);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].text, "tray: Internal error: event loop closed");
}

TEST(TrayMenuRefresh, RebuildsOnlyAnExistingTrayAndLogsRefusal) {
  RecordingShell s;
  tray_menu_refresh(s);
  EXPECT_TRUE(s.calls.empty());  // no tray: nothing to do
  {
    // The override ends with its block, so the tray is built in Romanian and rebuilt in Spanish:
    // the changed label proves that a refresh builds a new menu.
    LanguageOverride ro(0);
    ASSERT_TRUE(tray_sync(s, true).ok());
  }
  {
    LanguageOverride es(3);
    tray_menu_refresh(s);
  }
  EXPECT_EQ(labels(s.menu)[0], "show:Abrir Corvane");
  s.fail_set_menu = true;
  log::Capture logs;
  tray_menu_refresh(s);
  EXPECT_EQ(labels(s.menu)[0], "show:Abrir Corvane");  // old menu stays
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].text, "tray: meniul nu a putut fi schimbat: menu refused");
}

TEST(TrayHandlers, ShowQuitAndClicks) {
  RecordingShell s;
  ASSERT_TRUE(tray_sync(s, true).ok());
  // Drops the tray_create note, so that what follows comes from the handlers alone.
  s.calls.clear();
  s.on_icon(TrayEvent::other);
  s.on_menu("unknown");
  EXPECT_TRUE(s.calls.empty());
  EXPECT_FALSE(s.exited);
  s.on_icon(TrayEvent::left_click_released);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
  s.calls.clear();
  s.on_menu("show");
  EXPECT_EQ(s.calls.size(), 3u);
  s.on_menu("quit");
  EXPECT_EQ(s.exited, 0);
}

}  // namespace
}  // namespace corvane
