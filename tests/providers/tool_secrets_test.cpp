// Secret tool headers kept in the vault: stored, masked, carried over a
// rename, removed when dropped; agent creation around them.
#include <gtest/gtest.h>

#include "platform/secret_store_memory.hpp"
#include "secrets/agent_tool_secrets.hpp"

namespace corvane {
namespace {

// The fields of the agent records that the sync reads.
struct Header {
  // The sync takes these types as they are, so the field names are part of what it needs: id,
  // headers, name, value and secret.
  std::string name;
  std::string value;
  bool secret = false;
};
struct Tool {
  std::string id;
  std::vector<Header> headers;
};
struct Webhooks {
  std::optional<std::string> auth_header_ref;
};
struct Input {
  std::vector<Tool> tools;
  Webhooks webhooks;
};
struct Record {
  std::string id;
  Input input;
};

// Four bullets. A mask is these plus the last four characters of a longer secret: "abcdefgh1234"
// ends in "1234", while the short "12345" gets the bullets alone, so that most of it is not given
// away.
const std::string kMask = "\u2022\u2022\u2022\u2022";

// The test keeps its own hold on the store that the vault uses, to make it fail and to read its
// calls. The store must stay declared before the vault, which is built from it.
struct World {
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  SecretVault vault = secret_vault_with_store(store);
  // A missing key is an empty optional and not an error, so EXPECT_FALSE on the result means that
  // nothing is stored.
  std::optional<std::string> get(const std::string& key) { return secret_get(vault, key).value(); }
};

TEST(ToolSecrets, NewAgentStoresSecretsAndKeepsMasks) {
  World w;
  std::vector<Tool> tools{{"t1",
                           {{" X-Api-Key ", "  abcdefgh1234 ", true},
                            {"Short", "12345", true},
                            {"Accept", " text/plain ", false},
                            {"Copied", kMask + "9999", true},
                            {"Blank", "   ", true}}}};
  std::set<std::string> kept;
  // The empty list of previous tools stands for a new agent. The tools are changed in place: names
  // are trimmed and secret values give way to their masks.
  ASSERT_TRUE(agent_tool_secrets_sync(w.vault, "A1", std::vector<Tool>{}, tools, &kept));
  const auto& h = tools[0].headers;
  EXPECT_EQ(h[0].name, "X-Api-Key");
  EXPECT_EQ(h[0].value, kMask + "1234");
  // The key is made of the agent, the tool and the trimmed name in lower case, so " X-Api-Key "
  // ends in "x-api-key". The stored value is trimmed too.
  EXPECT_EQ(w.get("agent:A1:tool:t1:header:x-api-key"), "abcdefgh1234");
  EXPECT_EQ(h[1].value, kMask);
  EXPECT_EQ(w.get("agent:A1:tool:t1:header:short"), "12345");
  EXPECT_EQ(h[2].value, " text/plain ");  // not secret: untouched
  EXPECT_EQ(h[3].value, "");              // a mask from elsewhere holds nothing
  EXPECT_FALSE(w.get("agent:A1:tool:t1:header:copied"));
  // Only spaces, so nothing is left to store after trimming.
  EXPECT_EQ(h[4].value, "");
  // The key of the copied mask is reported as kept although nothing is stored under it; the blank
  // header's key is not.
  EXPECT_EQ(kept, (std::set<std::string>{"agent:A1:tool:t1:header:copied", "agent:A1:tool:t1:header:short",
                                         "agent:A1:tool:t1:header:x-api-key"}));
}

TEST(ToolSecrets, UpdateKeepsRenamesAndRemoves) {
  World w;
  std::vector<Tool> stored{{"t1", {{"Auth", "secret-auth-1", true}, {"Old", "old-secret-9", true}}},
                           {"t2", {{"Gone", "gone-secret", true}}}};
  ASSERT_TRUE(agent_tool_secrets_sync(w.vault, "A1", std::vector<Tool>{}, stored));
  // Read after the first sync, which has replaced the plain values with masks. From here on the
  // list looks like a saved record, with the secrets only in the vault.
  const std::string auth_mask = stored[0].headers[0].value;
  const std::string old_mask = stored[0].headers[1].value;
  EXPECT_EQ(old_mask, kMask + "et-9");

  // Auth sent back masked (unchanged), Old renamed to New with its mask sent
  // back, tool t2 dropped, a cleared value for a third header.
  std::vector<Tool> edited{{"t1", {{"Auth", auth_mask, true}, {" New ", old_mask, true}, {"Cleared", "", true}}}};
  // The name "New" has no secret yet, so its mask is looked for among the previous headers of tool
  // t1. It equals that of "Old", and the secret moves to the new key.
  ASSERT_TRUE(agent_tool_secrets_sync(w.vault, "A1", stored, edited));
  EXPECT_EQ(edited[0].headers[0].value, auth_mask);
  EXPECT_EQ(w.get("agent:A1:tool:t1:header:auth"), "secret-auth-1");
  EXPECT_EQ(edited[0].headers[1].name, "New");
  EXPECT_EQ(edited[0].headers[1].value, old_mask);
  EXPECT_EQ(w.get("agent:A1:tool:t1:header:new"), "old-secret-9");
  // The old key goes once its secret has moved, and the dropped tool takes its secrets with it.
  EXPECT_FALSE(w.get("agent:A1:tool:t1:header:old"));
  EXPECT_FALSE(w.get("agent:A1:tool:t2:header:gone"));
  // The whole list is compared, so a leftover entry or one for "Cleared" would fail here.
  EXPECT_EQ(secret_keys_list(w.vault),
            (std::vector<std::string>{"agent:A1:tool:t1:header:auth", "agent:A1:tool:t1:header:new"}));

  // Dropping the last secret headers empties the agent's entries.
  std::vector<Tool> none{{"t1", {{"Auth", "plain now", false}}}};
  // "Auth" still exists but is no longer secret, so its entry must leave the vault as well.
  ASSERT_TRUE(agent_tool_secrets_sync(w.vault, "A1", edited, none));
  EXPECT_EQ(secret_keys_list(w.vault), std::vector<std::string>{});
}

TEST(ToolSecrets, MaskWithoutAnySourceIsEmptiedAndAVaultErrorStopsTheSync) {
  World w;
  std::vector<Tool> stored{{"t1", {{"A", "value-aaaa", true}}}};
  ASSERT_TRUE(agent_tool_secrets_sync(w.vault, "A1", std::vector<Tool>{}, stored));

  // A mask that matches no previous header of the same tool.
  std::vector<Tool> edited{{"t9", {{"A", stored[0].headers[0].value, true}}}};
  ASSERT_TRUE(agent_tool_secrets_sync(w.vault, "A1", stored, edited));
  // The mask belongs to a header of t1 and the tool is now t9. Secrets are not carried from one
  // tool to another, even when name and mask agree, so the header ends up empty rather than with a
  // mask that has nothing behind it.
  EXPECT_EQ(edited[0].headers[0].value, "");
  EXPECT_FALSE(w.get("agent:A1:tool:t1:header:a"));  // t1 dropped

  // From here on writing to the store fails, while the test still reads the result through the
  // returned status.
  w.store->fail(MemorySecretStore::Op::set, "vault");
  std::vector<Tool> failing{{"t1", {{"First", "value-1111", true}, {"Second", "value-2222", true}}}};
  Status st = agent_tool_secrets_sync(w.vault, "A1", std::vector<Tool>{}, failing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, "secrets");
  // A mask in its place would lose the typed value, because the vault never received it.
  EXPECT_EQ(failing[0].headers[0].value, "value-1111");  // nothing replaced by a mask
}

TEST(AgentCreate, StoresSecretsClearsTheWebhookReferenceAndUndoesAFailedInsert) {
  World w;
  std::vector<std::string> order;
  // The first two hooks are the validation and the insert. The third, new_id, keeps its default
  // here, which makes the random id checked below.
  AgentCreateHooks<Input, Record> hooks{
      [&](Input in) -> Result<Input> {
        order.push_back("validate");
        return in;
      },
      [&](const std::string& id, const Input& in) -> Result<Record> {
        order.push_back("insert");
        return Record{id, in};
      },
  };
  Input input{{{"t1", {{"Key", "abcdefgh1234", true}}}}, {std::string("provider:openai")}};
  auto created = agent_create_record(w.vault, input, hooks);
  ASSERT_TRUE(created);
  EXPECT_EQ(order, (std::vector<std::string>{"validate", "insert"}));
  EXPECT_FALSE(created->input.webhooks.auth_header_ref);
  // The insert hook copies the input it is given into the record, so this shows that the secret
  // was already masked, and the webhook reference cleared, before the insert.
  EXPECT_EQ(created->input.tools[0].headers[0].value, kMask + "1234");
  // A random version-4 UUID, lower-case.
  const std::string& id = created->id;
  // 32 hex digits and 4 hyphens make 36 characters. The version digit opens the third group, after
  // 8 + 1 + 4 + 1 characters, hence index 14. The size is asserted first because the index relies
  // on it.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
  EXPECT_EQ(w.get("agent:" + id + ":tool:t1:header:key"), "abcdefgh1234");

  // A failed insert takes the new secrets back out of the vault.
  hooks.new_id = [] { return std::string("second"); };
  hooks.insert = [](const std::string&, const Input&) -> Result<Record> { return app_error_db("constraint failed"); };
  auto failed = agent_create_record(w.vault, input, hooks);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "db");
  EXPECT_FALSE(w.get("agent:second:tool:t1:header:key"));

  // A refused validation stores nothing.
  hooks.validate = [](Input) -> Result<Input> { return app_error_invalid_input("bad"); };
  // Forgets the calls of the two earlier attempts, so the list below holds only what this one did.
  w.store->clear_calls();
  ASSERT_FALSE(agent_create_record(w.vault, input, hooks));
  EXPECT_TRUE(w.store->calls().empty());
}

TEST(AgentSecretNames, ListWebhookThenSecretHeadersPerAgent) {
  std::vector<Record> agents{{"A", {{{"t1", {{"X-Key", "", true}, {"Plain", "", false}}}}, {}}}, {"B", {}}};
  // The lambdas spell out their reference return types; without them each call would return a copy
  // of the id or of the tools.
  auto names = agent_secret_entry_names_of(
      agents, [](const Record& r) -> const std::string& { return r.id; },
      [](const Record& r) -> const std::vector<Tool>& { return r.input.tools; });
  // The webhook name is listed for each agent, even though neither has a reference set. The header
  // "X-Key" is listed with an empty value, because only the secret flag counts; "Plain" is left
  // out.
  EXPECT_EQ(names, (std::vector<std::string>{"agent:A:webhook_auth", "agent:A:tool:t1:header:x-key",
                                             "agent:B:webhook_auth"}));
}

}  // namespace
}  // namespace corvane
