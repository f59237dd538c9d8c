/*
 * Opens a complete application state in a temporary folder and drives it the way the interface
 * does, through named commands with JSON arguments. World sets up the store, state, shell and
 * event listener before attaching the runtime, and tests then fill the database and vault and run
 * commands. Progress events may arrive on runtime threads, so they are collected under a mutex.
 * Bundles are read back by a separate Python program, which keeps the checks independent of the
 * C++ reader.
 */
#pragma once
// A data folder opened as the program opens it, with the transfer commands
// run on a runtime and the progress events they emit recorded.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/command_answers.hpp"
#include "common/fake_provider.hpp"
#include "common/file_bytes.hpp"
#include "common/temp_dir.hpp"
#include "db/agents_secrets.hpp"
#include "i18n/language.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "platform/secret_store_file.hpp"
#include "platform/shell/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "transfer/export.hpp"

namespace corvane::transfer_test {

using njson = nlohmann::json;

using testing::random_bytes;
using testing::write_file;

// Members are destroyed in reverse order, so dir, declared first, outlives the state and the
// runtime that use it.
class World {
 public:
  World() : rt(runtime::RuntimeOptions{2, 2, nullptr}) {
    auto file = FileSecretStore::open(dir.path / "secrets");
    EXPECT_TRUE(file.ok());
    AppStateOpenOptions options;
    options.agent_entry_names = db::agent_secret_entry_names;
    options.secret_store = std::move(file).value();
    auto opened = app_state_open(dir.path / "data", options);
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    state = std::move(opened).value();
    app.state = state;
    app.shell = &shell;
    app.events->set_shell(&shell);
    app.events->listen("transfer:progress", [this](std::string_view, const std::string& payload) {
      {
        std::lock_guard lock(mu);
        progress.push_back(njson::parse(payload));
      }
      // Called after the lock is released, so the hook may itself call phases() without deadlock.
      if (on_progress) on_progress();
    });
    commands::app_runtime_attach(app, rt);
  }
  ~World() {
    // Stops the runtime while the mutex, the progress list and the hook still exist, since the
    // listener uses them through this. The language is shared by the whole process, so it is put
    // back for the next test.
    rt.shutdown();
    ui_language_set(UiLanguage::Ro);
  }

  njson run(std::string_view name, const njson& args = njson::object()) {
    return testing::command_answer(app, name, args);
  }
  // A failed ASSERT here leaves this helper but not the calling test, which runs on with the
  // failure recorded.
  void exec(const std::string& statements) {
    auto g = state->db->lock();
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(g->conn().execute_batch(statements).ok()) << statements;
  }
  void secret(std::string_view key, std::string_view value) {
    ASSERT_TRUE(secret_set(state->vault, key, value).ok()) << key;
  }
  std::vector<njson> phases() {
    std::lock_guard lock(mu);
    return progress;
  }
  const DataDirs& dirs() const { return state->dirs; }

  testing::TempFolder dir{"corvane-export"};
  runtime::Runtime rt;
  shell::FakeShell shell;
  App app;
  std::shared_ptr<AppState> state;
  std::mutex mu;
  std::vector<njson> progress;
  std::function<void()> on_progress;
};

// Runs the independent reader on a bundle.
inline njson bundle_tool_read(const std::filesystem::path& bundle, const std::string& password) {
  testing::TempFolder tmp("export-read");
  write_file(tmp.path / "pw", password);
  std::string cmd = "/usr/bin/python3 " + testing::tests_folder() + "/peers/bundle_tool.py read " + bundle.string() +
                    " --password-file " + (tmp.path / "pw").string();
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  char buf[65536];
  // If the pipe can't be opened, out stays empty; parsing then gives a discarded value and the
  // check below fails instead of an exception being thrown.
  for (std::size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (pipe) pclose(pipe);
  auto j = njson::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

}  // namespace corvane::transfer_test
