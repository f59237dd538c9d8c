#pragma once
// An application state on an in-memory database with a vault on a memory
// store and a memory index (so the vault starts unloaded), and a provider
// context on it.
#include <gtest/gtest.h>

#include "db/migrations.hpp"
#include "db/open.hpp"
#include "i18n/language.hpp"
#include "app/app_state.hpp"
#include "app/contexts/providers_context.hpp"
#include "platform/secret_store_memory.hpp"
#include "providers/hub.hpp"
#include "secrets/vault.hpp"

namespace corvane::registry_testing {

struct World {
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  std::shared_ptr<MemoryVaultIndexStore> index = std::make_shared<MemoryVaultIndexStore>();
  std::shared_ptr<AppState> state;

  World() { state = open(); }

  // A fresh state (unloaded vault) on the same store and index.
  std::shared_ptr<AppState> open() {
    SecretVault vault = secret_vault_with_store(store);
    secret_vault_attach_index(vault, index);
    auto conn = db::db_open_memory(db::kSchemaVersion);
    EXPECT_TRUE(conn.ok());
    auto s = app_state_new(std::move(conn).value(), DataDirs{}, vault);
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
  }
  // Stores a secret through a loaded vault, then reopens so that the state
  // sees an unloaded vault with the entry in its masked index.
  void put(std::string_view name, std::string_view value) {
    ASSERT_TRUE(secret_set(state->vault, name, value).ok());
  }
  void reopen() { state = open(); }
  ProviderContext context() const { return provider_context_for_app(*state); }
};

// Restores Romanian after each test.
class LanguageReset : public ::testing::Test {
 protected:
  void TearDown() override { ui_language_set(UiLanguage::Ro); }
};

}  // namespace corvane::registry_testing
