// An agent's webhook authorisation value: kept in the vault under the
// agent's own key, named by the record, and shown to the interface only in
// its masked form.
#include "agents_world.hpp"
#include "platform/secret_store_memory.hpp"

namespace corvane::agent_commands_test {
namespace {

// Follows one value through its life: absent, set, replaced, deleted and deleted again. After the
// first steps it looks at three places, the command's answer, the vault and the agent's record,
// because each shows the value in a different form.
TEST(WebhookAuth, SetGetDelete) {
  World w;
  ui_language_set(UiLanguage::En);
  njson agent = w.run("agent_create", {{"input", agent_input("Ana")}});
  const std::string id = agent["id"];
  // Spelled out here instead of taken from the program, so a change of the key format, which would
  // orphan values already stored, fails the test.
  const std::string key = "agent:" + id + ":webhook_auth";
  const njson id_arg = {{"agent_id", id}};
  EXPECT_EQ(w.run("agent_webhook_auth_get", id_arg), nullptr);

  // The value is trimmed before it is kept, and the mask shows its last four characters: "Bearer
  // abc123456" gives 3456.
  EXPECT_EQ(w.run("agent_webhook_auth_set", {{"agent_id", id}, {"value", "  Bearer abc123456  "}}), "••••3456");
  EXPECT_EQ(w.secret(key), "Bearer abc123456");
  EXPECT_EQ(w.run("agent_webhook_auth_get", id_arg), "••••3456");
  // The record holds the name of the vault entry, never the value itself.
  EXPECT_EQ(w.run("agent_get", {{"id", id}})["webhooks"]["auth_header_ref"], key);
  // A value of seven characters or fewer shows nothing of itself.
  EXPECT_EQ(w.run("agent_webhook_auth_set", {{"agent_id", id}, {"value", "abc1234"}}), "••••");
  EXPECT_EQ(w.run("agent_webhook_auth_get", id_arg), "••••");

  EXPECT_EQ(w.run("agent_webhook_auth_delete", id_arg), nullptr);
  EXPECT_EQ(w.run("agent_webhook_auth_get", id_arg), nullptr);
  EXPECT_EQ(w.secret(key), std::nullopt);
  njson after = w.run("agent_get", {{"id", id}});
  // Both forms of "no reference" are accepted: the field left out, or present as null.
  EXPECT_TRUE(!after["webhooks"].contains("auth_header_ref") || after["webhooks"]["auth_header_ref"].is_null());
  // Removing what isn't there succeeds.
  EXPECT_EQ(w.run("agent_webhook_auth_delete", id_arg), nullptr);

  // Reads send no event, but the second delete does, although it found nothing to remove. All five
  // payloads are equal, so this checks their number and content.
  std::vector<njson> expected(5, njson{{"entity", "agents"}, {"id", id}});  // create, two sets, two deletes
  EXPECT_EQ(w.data_changed(), expected);
}

TEST(WebhookAuth, RefusalsChangeNothing) {
  World w;
  njson agent = w.run("agent_create", {{"input", agent_input("Ana")}});
  const std::string id = agent["id"];
  ASSERT_EQ(w.run("agent_webhook_auth_set", {{"agent_id", id}, {"value", "token-123456"}}), "••••3456");
  // The agent and the event count are taken after the good value is set, so the end of the test
  // can show that no refusal touched either.
  const njson stored = w.run("agent_get", {{"id", id}});
  const std::size_t events = w.data_changed().size();

  // One row has a space in front of the masked value: it is recognised after trimming, so pasting
  // the mask back with stray blanks can't overwrite the real value.
  struct Case {
    UiLanguage lang;
    njson args;
    njson answer;
  } cases[] = {
      {UiLanguage::En, {{"agent_id", id}, {"value", "   "}},
       {{"code", "invalid_input"}, {"message", "The secret value is empty."}}},
      {UiLanguage::Ro, {{"agent_id", id}, {"value", ""}},
       {{"code", "invalid_input"}, {"message", "Valoarea secretului este goală."}}},
      {UiLanguage::En, {{"agent_id", id}, {"value", " ••••3456"}},
       {{"code", "invalid_input"}, {"message", "Paste the full value, not the masked one."}}},
      {UiLanguage::Ro, {{"agent_id", id}, {"value", "••••3456"}},
       {{"code", "invalid_input"}, {"message", "Lipește valoarea completă, nu forma mascată."}}},
      {UiLanguage::En, {{"agent_id", "nope"}, {"value", "token-999999"}},
       {{"code", "not_found"}, {"message", "The agent doesn't exist."}}},
  };
  for (const auto& c : cases) {
    ui_language_set(c.lang);
    EXPECT_EQ(w.run("agent_webhook_auth_set", c.args), c.answer) << c.args.dump();
  }
  // Set again because the expected text below is English, whatever language the last row used.
  ui_language_set(UiLanguage::En);
  const njson unknown = {{"code", "not_found"}, {"message", "The agent doesn't exist."}};
  EXPECT_EQ(w.run("agent_webhook_auth_get", {{"agent_id", "nope"}}), unknown);
  EXPECT_EQ(w.run("agent_webhook_auth_delete", {{"agent_id", "nope"}}), unknown);
  // The refused set must not have left a value behind under the unknown agent's key.
  EXPECT_EQ(w.secret("agent:nope:webhook_auth"), std::nullopt);

  EXPECT_EQ(w.secret("agent:" + id + ":webhook_auth"), "token-123456");
  EXPECT_EQ(w.run("agent_get", {{"id", id}}), stored);
  EXPECT_EQ(w.data_changed().size(), events);
}

// A vault that can't save: the error as the vault reports it, the agent as it was.
TEST(WebhookAuth, AVaultFailureLeavesTheAgentAlone) {
  // The test keeps its own pointer to the store that World uses, so it can make the store fail
  // later, while the application is already running on it.
  auto store = std::make_shared<MemorySecretStore>();
  World w(store);
  njson agent = w.run("agent_create", {{"input", agent_input("Ana")}});
  const std::string id = agent["id"];
  const std::size_t events = w.data_changed().size();
  // Armed only after the agent has been created and the events counted, so the failure can hit
  // nothing but the set command below.
  store->fail(MemorySecretStore::Op::set, "", -1, app_error_new(codes::secrets, "keyring closed"));
  EXPECT_EQ(w.run("agent_webhook_auth_set", {{"agent_id", id}, {"value", "token-123456"}}),
            (njson{{"code", "secrets"}, {"message", "keyring closed"}}));
  // Compared with the answer of agent_create: the record must not name a vault entry that was
  // never written.
  EXPECT_EQ(w.run("agent_get", {{"id", id}}), agent);
  EXPECT_EQ(w.data_changed().size(), events);
}

}  // namespace
}  // namespace corvane::agent_commands_test
