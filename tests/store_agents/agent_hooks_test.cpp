// The agent store's hooks into the secret vault: agent creation inserts
// through the store, and the vault's index store lists the entry names of
// the stored agents.
#include <gtest/gtest.h>

#include <memory>

#include "db/agents.hpp"
#include "db/agents_secrets.hpp"
#include "platform/secret_store_memory.hpp"
#include "secrets/index_store_db.hpp"
#include "store_agents/agent_fixture.hpp"

namespace corvane::db::testing {
namespace {

class AgentHooks : public AgentDb {
 protected:
  void SetUp() override {
    AgentDb::SetUp();
    lock_ = std::make_unique<DbLock>(std::move(conn_));
  }
  std::unique_ptr<DbLock> lock_;
};

AgentInput with_secret(const std::string& name, const std::string& value) {
  AgentInput a = agent_minimal(name);
  ToolDef t;
  t.id = "t1";
  t.name = "lookup";
  t.url = "https://api.test/";
  t.headers = {ToolHeader{" Authorization ", value, true}};
  a.tools = {t};
  a.webhooks.auth_header_ref = "provider:openai";
  return a;
}

TEST_F(AgentHooks, CreationStoresSecretsAndInsertsThroughTheStore) {
  SecretVault vault = secret_vault_with_store(std::make_shared<MemorySecretStore>());
  auto hooks = agent_create_hooks(*lock_, [](AgentInput a) -> Result<AgentInput> { return a; });
  hooks.new_id = [] { return std::string("a1"); };
  auto created = agent_create_record(vault, with_secret("Ana", "sk-0123456789"), hooks);
  ASSERT_TRUE(created.ok()) << created.error().text();
  EXPECT_EQ(created->id, "a1");
  const ToolHeader& h = created->input.tools[0].headers[0];
  EXPECT_EQ(h.name, "Authorization");
  EXPECT_EQ(h.value, "\u2022\u2022\u2022\u20226789");
  EXPECT_FALSE(created->input.webhooks.auth_header_ref.has_value());
  auto secret = secret_get(vault, "agent:a1:tool:t1:header:authorization");
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret->value_or(""), "sk-0123456789");
  EXPECT_EQ(db_agent_get_locked(*lock_, "a1")->input, created->input);

  // A refused input inserts nothing.
  auto refuse = agent_create_hooks(*lock_, [](AgentInput) -> Result<AgentInput> {
    return app_error_invalid_input("nu");
  });
  EXPECT_FALSE(agent_create_record(vault, with_secret("B", "x"), refuse).ok());
  EXPECT_EQ(db_agents_list(*lock_)->size(), 1u);

  // A failed insert (the same id) takes its new secret back out of the vault.
  auto again = agent_create_record(vault, with_secret("Ana", "other-secret"), hooks);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "db");
  EXPECT_FALSE(secret_get(vault, "agent:a1:tool:t1:header:authorization")->has_value());
}

TEST_F(AgentHooks, VaultIndexStoreListsTheStoredAgentsEntries) {
  AgentInput ana = with_secret("Ana", "\u2022\u2022\u2022\u2022abcd");
  ana.tools[0].headers[0].name = "Authorization";
  ASSERT_TRUE(db_agent_insert_locked(*lock_, "a1", ana).ok());
  ASSERT_TRUE(db_agent_insert_locked(*lock_, "a2", agent_minimal("Bianca")).ok());
  DbVaultIndexStore store(*lock_, agent_secret_entry_names);
  EXPECT_EQ(store.agent_secret_entry_names(),
            (std::vector<std::string>{"agent:a1:webhook_auth", "agent:a1:tool:t1:header:authorization",
                                      "agent:a2:webhook_auth"}));
}

}  // namespace
}  // namespace corvane::db::testing
