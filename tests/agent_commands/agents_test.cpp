// The agent commands on the real store and a file vault: what each stores,
// answers and announces, and the vault entries they keep in step.
#include <regex>

#include "agents_world.hpp"
#include "platform/secret_store_memory.hpp"
#include "secrets/vault.hpp"

namespace corvane::agent_commands_test {
namespace {

// Runs the agent commands by name through a World and checks their JSON answers, the rows in the
// database, the entries in the vault and the announcements from `data_changed`. A secret header is
// stored in the vault under a name made of the agent id, the tool id and the header name in lower
// case, while answers show a mask with its last four characters. Refusals come back as an object
// with `code` and `message`, so they are compared like any other answer. Announcements add up over
// a whole test, so a command inserted midway shifts the later counts.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Works on its own copy of the input and replaces any tools in it. The fixed id t-1 becomes part
// of the vault name that the tests look up. One header is secret and has blanks around its name,
// the other is plain, so masking and trimming can be checked side by side.
njson with_secret_tool(njson input) {
  input["tools"] = njson::array({{{"id", "t-1"},
                                  {"kind", "http"},
                                  {"name", "lookup"},
                                  {"description", "Finds a customer"},
                                  {"enabled", true},
                                  {"method", "GET"},
                                  {"url", "https://crm.example/lookup"},
                                  {"headers", njson::array({{{"name", " Authorization "},
                                                             {"value", "Bearer sk-0123456789"},
                                                             {"secret", true}},
                                                            {{"name", "X-Plain"}, {"value", "v"}, {"secret", false}}})}}});
  return input;
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a refused
// input the test therefore goes on with the error object, and the dumped answer shows why.
njson create(World& w, const njson& input) {
  njson agent = w.run("agent_create", {{"input", input}});
  EXPECT_TRUE(agent.contains("id")) << agent.dump();
  return agent;
}

TEST(AgentCommands, ListAndGet) {
  World w;
  // Set explicitly because the message text is compared in English.
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(w.run("agent_list"), njson::array());
  EXPECT_EQ(w.run("agent_get", {{"id", "nope"}}),
            (njson{{"code", "not_found"}, {"message", "The agent doesn't exist."}}));

  njson first = create(w, agent_input("Ana"));
  njson second = create(w, agent_input("Bogdan"));
  // Oldest first whatever the ids; every element as agent_get answers it.
  w.exec("UPDATE agents SET created_at = 5 WHERE id = '" + second["id"].get<std::string>() + "'");
  njson list = w.run("agent_list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], w.run("agent_get", {{"id", second["id"]}}));
  EXPECT_EQ(list[1], w.run("agent_get", {{"id", first["id"]}}));
  // The answer of the create command is the same object that is read back from the store later.
  EXPECT_EQ(list[1], first);
}

TEST(AgentCommands, CreateStoresTheCheckedAgentAndItsSecrets) {
  World w;
  njson input = with_secret_tool(agent_input("  Front desk  "));
  input["status"] = "paused";
  // A reference in the input isn't taken over. This one names another agent's entry and would tie
  // the new agent to a value that isn't its own.
  input["webhooks"] = {{"auth_header_ref", "agent:someone-else:webhook_auth"}};
  njson agent = create(w, input);
  const std::string id = agent["id"];
  // The pattern accepts a version 4 UUID in lower case: the third group starts with 4, the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
  EXPECT_EQ(agent["name"], "Front desk");
  EXPECT_EQ(agent["status"], "paused");
  // A missing key and a null both count as having no reference.
  EXPECT_FALSE(agent["webhooks"].contains("auth_header_ref") && !agent["webhooks"]["auth_header_ref"].is_null());
  EXPECT_EQ(agent["created_at"], agent["updated_at"]);
  const njson& headers = agent["tools"][0]["headers"];
  EXPECT_EQ(headers[0]["name"], "Authorization");
  EXPECT_EQ(headers[0]["value"], "••••6789");
  EXPECT_EQ(headers[1]["value"], "v");
  // The vault holds the full value. The blanks around the header name are gone and its letters are
  // lower case here, while the answer above keeps the capital.
  EXPECT_EQ(w.secret("agent:" + id + ":tool:t-1:header:authorization"), "Bearer sk-0123456789");
  // Looks in the stored JSON itself, since a masked answer alone wouldn't show what the row
  // contains.
  EXPECT_EQ(w.sql("SELECT count(*) FROM agents WHERE tools LIKE '%sk-0123456789%'"), "0");
  EXPECT_EQ(w.data_changed(), (std::vector<njson>{{{"entity", "agents"}, {"id", id}}}));
}

TEST(AgentCommands, UpdateChecksKeepsTheWebhookReferenceAndSyncsSecrets) {
  World w;
  njson agent = create(w, with_secret_tool(agent_input("Ana")));
  const std::string id = agent["id"];
  // Answers with the mask, and also gives the agent the reference that the update below has to
  // keep.
  ASSERT_EQ(w.run("agent_webhook_auth_set", {{"agent_id", id}, {"value", "token-123456"}}), "••••3456");
  const std::string ref = "agent:" + id + ":webhook_auth";

  njson input = agent;
  // Turns an answer back into an input by removing the fields that the agent has only in answers.
  for (const char* key : {"id", "mode", "created_at", "updated_at"}) input.erase(key);
  input["webhooks"]["auth_header_ref"] = "agent:other:webhook_auth";
  input["name"] = " Ana 2 ";
  input["tools"][0]["headers"][0]["value"] = "Bearer sk-new-value-9999";
  // Old stamps make the effect visible: two commands within one millisecond could otherwise leave
  // equal times. The update must move `updated_at` past 1 and leave `created_at` at 1.
  w.exec("UPDATE agents SET updated_at = 1, created_at = 1 WHERE id = '" + id + "'");
  njson updated = w.run("agent_update", {{"id", id}, {"input", input}});
  EXPECT_EQ(updated["name"], "Ana 2");
  EXPECT_EQ(updated["webhooks"]["auth_header_ref"], ref);
  EXPECT_EQ(updated["created_at"], 1);
  EXPECT_GT(updated["updated_at"].get<std::int64_t>(), 1);
  EXPECT_EQ(updated["tools"][0]["headers"][0]["value"], "••••9999");
  EXPECT_EQ(w.secret("agent:" + id + ":tool:t-1:header:authorization"), "Bearer sk-new-value-9999");

  // A header sent back masked keeps its entry; a removed one loses it.
  input = updated;
  for (const char* key : {"id", "mode", "created_at", "updated_at"}) input.erase(key);
  // Only the plain header remains, and it moves to index 0. Nothing in the agent uses the vault
  // entry any more, so the update has to remove it.
  input["tools"][0]["headers"].erase(0);
  updated = w.run("agent_update", {{"id", id}, {"input", input}});
  EXPECT_EQ(w.secret("agent:" + id + ":tool:t-1:header:authorization"), std::nullopt);

  // A refused change and an unknown id change nothing.
  input["advanced"] = {{"silence_timeout_s", 0}};
  EXPECT_EQ(w.run("agent_update", {{"id", id}, {"input", input}})["code"], "invalid_input");
  EXPECT_EQ(w.run("agent_update", {{"id", "nope"}, {"input", agent_input()}})["code"], "not_found");
  // Equality with the last accepted answer covers `updated_at` too, so the refused change didn't
  // even touch the stamp.
  EXPECT_EQ(w.run("agent_get", {{"id", id}}), updated);
  EXPECT_EQ(w.data_changed().size(), 4u);  // create, auth set, two updates
}

TEST(AgentCommands, SetStatus) {
  World w;
  njson agent = create(w, agent_input("Ana"));
  const std::string id = agent["id"];
  w.exec("UPDATE agents SET updated_at = 7 WHERE id = '" + id + "'");
  // The status it already has: still written, still announced.
  njson same = w.run("agent_set_status", {{"id", id}, {"status", "active"}});
  EXPECT_EQ(same["status"], "active");
  EXPECT_GT(same["updated_at"].get<std::int64_t>(), 7);
  EXPECT_EQ(w.run("agent_set_status", {{"id", id}, {"status", "paused"}})["status"], "paused");
  // One for the create and one for each of the two status changes, the one without effect
  // included.
  EXPECT_EQ(w.data_changed().size(), 3u);
  EXPECT_EQ(w.data_changed().back(), (njson{{"entity", "agents"}, {"id", id}}));

  // A word other than active and paused never reaches the body.
  njson refused = w.run("agent_set_status", {{"id", id}, {"status", "sleeping"}});
  EXPECT_EQ(refused["code"], "invalid_input");
  EXPECT_NE(refused["message"].get<std::string>().find("invalid args `status`"), std::string::npos);
  // The status is valid here, so the refusal comes from looking up the agent, not from checking
  // the arguments.
  EXPECT_EQ(w.run("agent_set_status", {{"id", "nope"}, {"status", "paused"}})["code"], "not_found");
  EXPECT_EQ(w.data_changed().size(), 3u);
}

TEST(AgentCommands, DeleteUnassignsNumbersKeepsCallsAndRemovesSecrets) {
  World w;
  njson agent = create(w, with_secret_tool(agent_input("Ana")));
  njson other = create(w, agent_input("Alta"));
  const std::string id = agent["id"];
  ASSERT_EQ(w.run("agent_webhook_auth_set", {{"agent_id", id}, {"value", "token-123456"}}), "••••3456");
  // Two numbers belong to the agent that goes and one to another agent, which shows that the
  // clean-up stays with its own rows. All start with `updated_at` 1, so a new stamp can be
  // recognised.
  w.exec("INSERT INTO numbers (id, provider, sid, e164, agent_id, status, created_at, updated_at) VALUES "
         "('n1', 'twilio', 'PN1', '+40213001122', '" + id + "', 'active', 1, 1), "
         "('n2', 'twilio', 'PN2', '+40213001123', '" + id + "', 'active', 1, 1), "
         "('n3', 'twilio', 'PN3', '+40213001124', '" + other["id"].get<std::string>() + "', 'active', 1, 1);"
         "INSERT INTO calls (id, agent_id, agent_name, source, status, started_at) VALUES "
         "('c1', '" + id + "', 'Ana', 'twilio', 'resolved', 1)");
  // The commands above have announced changes as well, so the events of the delete are found by
  // counting on from here.
  const std::size_t events_before = w.data_changed().size();

  EXPECT_EQ(w.run("agent_delete", {{"id", id}}), nullptr);
  EXPECT_EQ(w.sql("SELECT count(*) FROM agents WHERE id = '" + id + "'"), "0");
  // Folds both rows into one string. `coalesce` is needed because joining NULL with || gives NULL
  // in SQL, and group_concat would skip such a row. The last part is 1 when the stamp has moved,
  // so a released number reads "-/unassigned/1".
  EXPECT_EQ(w.sql("SELECT group_concat(coalesce(agent_id, '-') || '/' || status || '/' || (updated_at > 1), ' ') "
                  "FROM (SELECT * FROM numbers WHERE id IN ('n1', 'n2') ORDER BY id)"),
            "-/unassigned/1 -/unassigned/1");
  EXPECT_EQ(w.sql("SELECT status FROM numbers WHERE id = 'n3'"), "active");
  // The call loses its link to the agent but keeps the name stored with it, so the history still
  // says who answered.
  EXPECT_EQ(w.sql("SELECT coalesce(agent_id, '-') || '/' || agent_name FROM calls WHERE id = 'c1'"), "-/Ana");
  EXPECT_EQ(w.secret("agent:" + id + ":webhook_auth"), std::nullopt);
  EXPECT_EQ(w.secret("agent:" + id + ":tool:t-1:header:authorization"), std::nullopt);
  auto events = w.data_changed();
  ASSERT_EQ(events.size(), events_before + 2);
  EXPECT_EQ(events[events_before], (njson{{"entity", "agents"}, {"id", id}}));
  // Two numbers changed, yet there is one event with a null id for them, and it comes after the
  // one for the agent.
  EXPECT_EQ(events[events_before + 1], (njson{{"entity", "numbers"}, {"id", nullptr}}));

  EXPECT_EQ(w.run("agent_delete", {{"id", id}})["code"], "not_found");
  EXPECT_EQ(w.data_changed().size(), events_before + 2);
}

// What is done stays done: a vault failure after the row is gone is the
// command's error, and nothing is announced.
TEST(AgentCommands, DeleteWithAFailingVault) {
  // Shared with the World, so that the test can make the same store fail later on.
  auto store = std::make_shared<MemorySecretStore>();
  World w(store);
  njson agent = create(w, with_secret_tool(agent_input("Ana")));
  const std::string id = agent["id"];
  const std::size_t events = w.data_changed().size();
  // Installed only after the create, which has to store the header's value. The delete below runs
  // into this error too, so removing entries also goes through the store's `set`.
  store->fail(MemorySecretStore::Op::set, "", -1, app_error_new(codes::secrets, "keyring closed"));
  EXPECT_EQ(w.run("agent_delete", {{"id", id}}), (njson{{"code", "secrets"}, {"message", "keyring closed"}}));
  EXPECT_EQ(w.sql("SELECT count(*) FROM agents"), "0");
  EXPECT_EQ(w.data_changed().size(), events);
}

TEST(AgentCommands, CopyNamesInEveryLanguage) {
  World w;
  njson source = create(w, agent_input("Front desk"));
  // Returns the whole copy and not just its name, so that a copy can itself be copied further
  // down.
  auto copy_name = [&](const njson& of) {
    njson copy = w.run("agent_duplicate", {{"id", of["id"]}});
    EXPECT_TRUE(copy.contains("name")) << copy.dump();
    return copy;
  };
  ui_language_set(UiLanguage::Ro);
  njson first = copy_name(source);
  EXPECT_EQ(first["name"], "Front desk (copie)");
  // The first copy has no number, and counting starts at 2 when that name is taken.
  EXPECT_EQ(copy_name(source)["name"], "Front desk (copie 2)");
  EXPECT_EQ(copy_name(source)["name"], "Front desk (copie 3)");
  // The ending is added to the full name of the source. An ending that is already there isn't
  // recognised or counted up, so this gives a second "(copie)" and not "(copie 4)".
  EXPECT_EQ(copy_name(first)["name"], "Front desk (copie) (copie)");
  ui_language_set(UiLanguage::En);
  // Counting starts afresh because "(copy)" is a different ending from "(copie)" and the name is
  // still free.
  EXPECT_EQ(copy_name(source)["name"], "Front desk (copy)");
  EXPECT_EQ(copy_name(source)["name"], "Front desk (copy 2)");
  ui_language_set(UiLanguage::It);
  EXPECT_EQ(copy_name(source)["name"], "Front desk (copia)");
  ui_language_set(UiLanguage::Es);
  // Spanish and Italian use the same word, so the Italian copy has already taken the name without
  // a number.
  EXPECT_EQ(copy_name(source)["name"], "Front desk (copia 2)");
  // Names are compared as stored, letter case included.
  njson lower = create(w, agent_input("front desk"));
  // "Front desk (copia)" exists, but it differs in its first letter, so this name counts as free.
  EXPECT_EQ(copy_name(lower)["name"], "front desk (copia)");
  ui_language_set(UiLanguage::En);
  EXPECT_EQ(w.run("agent_duplicate", {{"id", "nope"}}),
            (njson{{"code", "not_found"}, {"message", "The agent doesn't exist."}}));
}

TEST(AgentCommands, ACopyIsPausedWithNewToolIdsAndItsOwnVaultEntries) {
  World w;
  njson input = with_secret_tool(agent_input("Ana"));
  input["knowledge_access"] = njson::array({{{"kind", "doc"}, {"node_id", "d1"}, {"allow", true}}});
  njson source = create(w, input);
  const std::string sid = source["id"];
  ASSERT_EQ(w.run("agent_webhook_auth_set", {{"agent_id", sid}, {"value", "token-123456"}}), "••••3456");
  const std::size_t events_before = w.data_changed().size();

  njson copy = w.run("agent_duplicate", {{"id", sid}});
  const std::string cid = copy["id"];
  EXPECT_TRUE(std::regex_match(cid, kUuid));
  EXPECT_NE(cid, sid);
  EXPECT_EQ(copy["status"], "paused");
  const std::string tool_id = copy["tools"][0]["id"];
  EXPECT_TRUE(std::regex_match(tool_id, kUuid)) << tool_id;
  // The mask is the same for both agents because it is formed from the same value.
  EXPECT_EQ(copy["tools"][0]["headers"], source["tools"][0]["headers"]);  // the masked form
  EXPECT_EQ(copy["knowledge_access"], source["knowledge_access"]);
  // Vault names contain the agent id and the tool id, so new ids need new entries. What is copied
  // is the full value, not the mask that the answer shows.
  EXPECT_EQ(w.secret("agent:" + cid + ":tool:" + tool_id + ":header:authorization"), "Bearer sk-0123456789");
  EXPECT_EQ(w.secret("agent:" + cid + ":webhook_auth"), "token-123456");
  // The reference points to the copy's own entry; the source's reference would tie the copy to a
  // value that changes with the source.
  EXPECT_EQ(copy["webhooks"]["auth_header_ref"], "agent:" + cid + ":webhook_auth");
  EXPECT_EQ(w.run("agent_webhook_auth_get", {{"agent_id", cid}}), "••••3456");
  // The source keeps its own.
  EXPECT_EQ(w.secret("agent:" + sid + ":tool:t-1:header:authorization"), "Bearer sk-0123456789");
  // The row and two vault entries were written, but the copy is announced once.
  EXPECT_EQ(w.data_changed().size(), events_before + 1);
  EXPECT_EQ(w.data_changed().back(), (njson{{"entity", "agents"}, {"id", cid}}));

  // A source without a webhook value gives a copy without a reference.
  ASSERT_EQ(w.run("agent_webhook_auth_delete", {{"agent_id", sid}}), nullptr);
  njson bare = w.run("agent_duplicate", {{"id", sid}});
  EXPECT_TRUE(!bare["webhooks"].contains("auth_header_ref") || bare["webhooks"]["auth_header_ref"].is_null());
  EXPECT_EQ(w.secret("agent:" + bare["id"].get<std::string>() + ":webhook_auth"), std::nullopt);
}

TEST(AgentCommands, StoredSecretsOutliveTheProcess) {
  // The file vault and the database are read again by a new opening.
  std::string id;
  // Declared outside the inner block so that it outlives the World, which is destroyed at the end
  // of that block.
  testing::TempFolder keep("corvane-agents-keep");
  {
    World w;
    njson agent = create(w, with_secret_tool(agent_input("Ana")));
    id = agent["id"];
    ASSERT_EQ(w.run("agent_webhook_auth_set", {{"agent_id", id}, {"value", "token-123456"}}), "••••3456");
    // Copied while the World still exists, since the folder is its own. The new opening below then
    // works from files alone, without any state held in memory.
    std::filesystem::copy(w.dir.path, keep.path, std::filesystem::copy_options::recursive |
                                                     std::filesystem::copy_options::overwrite_existing);
  }
  auto store = FileSecretStore::open(keep.path / "secrets");
  ASSERT_TRUE(store.ok());
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  // Moves the store out of the result, which must not be read again afterwards.
  options.secret_store = std::move(store).value();
  auto state = app_state_open(keep.path / "data", options);
  ASSERT_TRUE(state.ok());
  // `secret_get_known` gives the masked form, while `secret_get` below gives the full value.
  EXPECT_EQ(secret_get_known(state.value()->vault, "agent:" + id + ":webhook_auth").value(), "••••3456");
  EXPECT_EQ(secret_get(state.value()->vault, "agent:" + id + ":tool:t-1:header:authorization").value(),
            "Bearer sk-0123456789");
}

}  // namespace
}  // namespace corvane::agent_commands_test
