#pragma once
// The application as the agent commands meet it in the program: a data
// folder opened as the program opens it (a real SQLite file, the vault on a
// file store with its index in the database), the commands run on a runtime
// (their bodies on its blocking pool) and the events seen by a FakeShell.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"
#include "db/agents_secrets.hpp"
#include "i18n/language.hpp"
#include "common/command_answers.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "platform/secret_store_file.hpp"
#include "platform/shell/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"

namespace corvane::agent_commands_test {

using njson = nlohmann::json;

class World {
 public:
  // `store`: where the vault keeps its secrets (none: a file store).
  explicit World(std::shared_ptr<SecretStore> store = nullptr) : rt(runtime::RuntimeOptions{2, 2, nullptr}) {
    if (!store) {
      auto file = FileSecretStore::open(dir.path / "secrets");
      EXPECT_TRUE(file.ok());
      store = std::move(file).value();
    }
    AppStateOpenOptions options;
    options.agent_entry_names = db::agent_secret_entry_names;
    options.secret_store = std::move(store);
    auto opened = app_state_open(dir.path / "data", options);
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    state = std::move(opened).value();
    app.state = state;
    app.shell = &shell;
    app.events->set_shell(&shell);
    commands::app_runtime_attach(app, rt);
  }
  ~World() {
    rt.shutdown();
    ui_language_set(UiLanguage::Ro);
  }

  // The command's answer, parsed; the error record as {"code","message"}.
  njson run(std::string_view name, const njson& args = njson::object()) { return testing::command_answer(app, name, args); }
  // The payloads of the data:changed events the shell saw, in order.
  std::vector<njson> data_changed() const { return testing::data_changed_payloads(shell); }
  std::optional<std::string> secret(std::string_view name) {
    auto v = secret_get(state->vault, name);
    EXPECT_TRUE(v.ok());
    return v.ok() ? v.value() : std::nullopt;
  }
  // The vault's entry names (from its index).
  std::vector<std::string> secret_names() { return secret_keys_list(state->vault).value_or(std::vector<std::string>{}); }
  // One value read straight from the database file, as text.
  std::string sql(const std::string& query) {
    auto g = state->db->lock();
    EXPECT_TRUE(g.ok());
    auto r = g->conn().query_row("SELECT CAST((" + query + ") AS TEXT)", [](const db::Row& row) -> Result<std::string> {
      if (row.is_null(0)) return std::string("NULL");
      return row.text(0);
    });
    EXPECT_TRUE(r.ok()) << query;
    return r.ok() ? r.value() : std::string();
  }
  void exec(const std::string& statements) {
    auto g = state->db->lock();
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(g->conn().execute_batch(statements).ok()) << statements;
  }

  testing::TempFolder dir{"corvane-agents"};
  // Before the state: its HTTP client's kept connections belong to this
  // runtime's I/O context and are closed while it still exists.
  runtime::Runtime rt;
  std::shared_ptr<AppState> state;
  shell::FakeShell shell;
  App app;
};

// A complete agent: name and three cloud stages.
inline njson agent_input(const std::string& name = "Recepție") {
  return njson{{"name", name},
               {"stt", {{"kind", "cloud"}, {"provider", "deepgram"}, {"model", "nova-3"}}},
               {"llm", {{"kind", "cloud"}, {"provider", "openai"}, {"model", "gpt-4o-mini"}}},
               {"tts", {{"kind", "cloud"}, {"provider", "elevenlabs"}, {"model", "eleven_flash_v2_5"}, {"voice", "v1"}}}};
}

}  // namespace corvane::agent_commands_test
