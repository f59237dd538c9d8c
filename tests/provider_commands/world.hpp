#pragma once
// An application for the provider commands: a state on an in-memory
// database, the vault on a memory store, a provider hub pointed at a fake
// provider, the commands run on a runtime (its clock may be a manual one)
// and the events seen by a FakeShell.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/command_answers.hpp"
#include "common/fake_provider.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "i18n/language.hpp"
#include "app/app_state.hpp"
#include "app/app_state_handle.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "platform/secret_store_memory.hpp"
#include "platform/shell/fake_shell.hpp"
#include "providers/http/client.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "secrets/vault_index.hpp"

namespace corvane::provider_commands_test {

using njson = nlohmann::json;

struct WorldOptions {
  BaseOverrides bases;
  runtime::Clock* clock = nullptr;
};

class World {
 public:
  explicit World(WorldOptions opts = {})
      : rt(runtime::RuntimeOptions{2, 2, opts.clock}) {
    SecretVault vault = secret_vault_with_store(store);
    secret_vault_attach_index(vault, index);
    auto conn = db::db_open_memory(db::kSchemaVersion);
    EXPECT_TRUE(conn.ok());
    auto s = app_state_new(std::move(conn).value(), DataDirs{}, vault);
    EXPECT_TRUE(s.ok());
    state = std::move(s).value();
    HttpClientOptions http;
    http.clock = opts.clock;
    state->providers = std::make_shared<ProviderHub>(HttpClient(http), std::move(opts.bases));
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
  void put(std::string_view name, std::string_view value) { ASSERT_TRUE(secret_set(state->vault, name, value).ok()); }
  // The vault made to read its store afresh, and the store's next read fails.
  void vault_unreadable_once() {
    SecretVault fresh = secret_vault_with_store(store);
    secret_vault_attach_index(fresh, index);
    state->vault = fresh;
    store->fail(MemorySecretStore::Op::get, "", 1);
  }

  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  std::shared_ptr<MemoryVaultIndexStore> index = std::make_shared<MemoryVaultIndexStore>();
  // Before the state: the connections its HTTP client keeps for reuse are
  // sockets of this runtime's I/O context, closed while that still exists.
  runtime::Runtime rt;
  std::shared_ptr<AppState> state;
  shell::FakeShell shell;
  App app;
};

inline njson route(std::string method, std::string path, njson extra = njson::object()) {
  extra["method"] = std::move(method);
  extra["path"] = std::move(path);
  return extra;
}

// Requests the fake recorded for a path.
inline std::vector<njson> requests_to(const testing::FakeProvider& fake, std::string_view path) {
  std::vector<njson> out;
  for (auto& r : fake.requests())
    if (r["path"] == path) out.push_back(r);
  return out;
}

}  // namespace corvane::provider_commands_test
