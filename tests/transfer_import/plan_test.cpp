// The import plan against a live data folder: base actions, the number,
// prefix and carrier rules, replace-mode removals, the Twilio account item,
// the secret lists, missing local models and the ChatGPT sign-in.
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "json/value.hpp"
#include "local_models/catalog.hpp"
#include "local_models/runtime.hpp"
#include "transfer/bundle/dump.hpp"
#include "transfer/bundle/plan.hpp"
#include "transfer_export/export_world.hpp"
#include "transfer_import/import_fixture.hpp"

namespace corvane::import_test {
namespace {

using transfer::BundleRow;
using transfer::ImportAction;
using transfer_test::World;

// Compares a Bundle built in memory with the live database and vault of a World, and checks the
// preview that bundle_import_plan returns. Each test fills the live side with SQL or secrets,
// fills the bundle side by hand, and calls plan(), which wraps the bundle as a staged one. Planned
// then turns the preview into text so that a whole list, with its order, can be compared at once.
// Several tests call plan() repeatedly on one World and change a single thing between calls, so
// later checks depend on the state left by earlier ones.
BundleRow row(std::string_view text) { return json::parse(text).value(); }

// Reads rows through the bundle's own dump function, so they have the shape a bundle carries and
// can be put into one unchanged. The guard holds the database lock until the result is built and
// frees it on return, before plan() is given the same database.
std::vector<BundleRow> local_rows(World& w, std::string_view table) {
  auto g = w.state->db->lock();
  return transfer::table_dump_rows(g->conn(), table).value();
}

// Text views of a preview: items() gives one JSON line per item, so labels, actions, details and
// order are all checked, while removed() gives only the ids, each followed by a comma.
struct Planned {
  transfer::ImportPreview p;
  std::string items() const {
    std::string out;
    for (const auto& i : p.items) out += json::to_text(i) + "\n";
    return out;
  }
  std::string removed() const {
    std::string out;
    for (const auto& i : p.removed_on_replace) out += i.id + ",";
    return out;
  }
};

// The bundle is taken by value, so the caller's copy survives and can be changed for the next
// call. Only the staged bundle's `bundle` member is filled; the others keep their defaults.
Planned plan(World& w, transfer::Bundle b) {
  transfer::StagedBundle s;
  s.bundle = std::move(b);
  auto p = transfer::bundle_import_plan(*w.state->db, w.state->vault, w.state->dirs, s);
  EXPECT_TRUE(p) << p.error().message;
  return Planned{std::move(p).value()};
}

TEST(ImportPlan, AgentBaseActions) {
  World w;
  English en;
  w.exec("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES "
         "('same', 'S', '{}', '{}', '{}', 1, 5), ('here', 'H', '{}', '{}', '{}', 1, 50),"
         "('equal', 'E', '{}', '{}', '{}', 1, 7), ('older', 'O', '{}', '{}', '{}', 1, 3), "
         "('gone', 'G', '{}', '{}', '{}', 1, 3)");
  auto local = local_rows(w, "agents");
  transfer::Bundle b;
  auto& agents = b.tables["agents"];
  // Rows are copied, so the edits below shape the bundle's version and leave `local` and the
  // database as they were.
  for (auto r : local) {
    const std::string id = r["id"];
    // Left out of the bundle, this agent yields no item and shows up only among the removals for
    // replace mode.
    if (id == "gone") continue;
    if (id == "same") r["updated_at"] = 99;  // differs only there
    // A changed name makes the rows differ, and `updated_at` then picks the action. For "here" the
    // local 50 is above the bundle's 10, a conflict. For "older" the local 3 is below 30, an
    // update. "equal" keeps 7 on both sides, and a tie counts as an update.
    if (id == "here" || id == "equal" || id == "older") r["name"] = "changed";
    if (id == "here") r["updated_at"] = 10;  // the local copy is newer
    if (id == "older") r["updated_at"] = 30;
    agents.push_back(r);
  }
  agents.push_back(row(R"({"id":"new","name":"N"})"));
  auto p = plan(w, b);
  EXPECT_EQ(p.items(),
            "{\"kind\":\"agent\",\"id\":\"same\",\"label\":\"S\",\"action\":\"same\",\"detail\":null}\n"
            "{\"kind\":\"agent\",\"id\":\"here\",\"label\":\"changed\",\"action\":\"conflict\",\"detail\":\"Changed on "
            "this computer after the export: the version here will be overwritten.\"}\n"
            "{\"kind\":\"agent\",\"id\":\"equal\",\"label\":\"changed\",\"action\":\"update\",\"detail\":null}\n"
            "{\"kind\":\"agent\",\"id\":\"older\",\"label\":\"changed\",\"action\":\"update\",\"detail\":null}\n"
            "{\"kind\":\"agent\",\"id\":\"new\",\"label\":\"N\",\"action\":\"add\",\"detail\":null}\n");
  EXPECT_EQ(p.removed(), "gone,");
  EXPECT_EQ(json::to_text(p.p.removed_on_replace[0]),
            R"({"kind":"agent","id":"gone","label":"G","action":"remove","detail":null})");
}

TEST(ImportPlan, TableRules) {
  World w;
  English en;
  w.exec("INSERT INTO numbers (id, sid, e164, label, provider, created_at, updated_at) VALUES "
         "('n1', 'PN1', '+40722000001', 'Birou', 'twilio', 1, 1), ('n2', '', '+40722000002', '', 'sip', 1, 1);"
         "INSERT INTO sip_accounts (id, kind, label, created_at, updated_at) VALUES "
         "('s1', 'twilio', 'T', 1, 1), ('s2', 'generic', 'G', 1, 1);"
         "INSERT INTO mcp_servers (id, prefix, config, created_at, updated_at) VALUES ('m1', 'p', '{}', 1, 1)");
  transfer::Bundle b;
  // x1 has the sid and e164 of the local n1 under another id. x2 shares neither id nor e164 with
  // n2 and still conflicts with it, so a matching number is not the only ground for a conflict.
  b.tables["numbers"] = {row(R"({"id":"x1","sid":"PN1","e164":"+40722000001"})"),
                         row(R"({"id":"x2","e164":"+40722000009"})")};
  // The Twilio connection conflicts with the local one although the ids differ, while a second
  // generic connection is simply added.
  b.tables["sip_accounts"] = {row(R"({"id":"t9","kind":"twilio","label":"TW"})"),
                              row(R"({"id":"g9","kind":"generic","label":"GW"})")};
  // `config` is JSON text inside the row, and the item's label is the name read from it.
  b.tables["mcp_servers"] = {row(R"({"id":"m9","prefix":"p","config":"{\"name\":\"Files\"}"})")};
  auto p = plan(w, b);
  // Items follow the plan's own table order, servers, then SIP connections, then numbers, not the
  // order in which the bundle was filled. The detail for x1 shows the local label after the
  // number; n2 has an empty label, so only its number appears.
  EXPECT_EQ(p.items(),
            "{\"kind\":\"mcp_server\",\"id\":\"m9\",\"label\":\"Files\",\"action\":\"conflict\",\"detail\":\"A server "
            "here has the same prefix: the imported server gets a new prefix.\"}\n"
            "{\"kind\":\"sip_account\",\"id\":\"t9\",\"label\":\"TW\",\"action\":\"conflict\",\"detail\":\"The Twilio "
            "SIP connection here will be replaced with the one from the file.\"}\n"
            "{\"kind\":\"sip_account\",\"id\":\"g9\",\"label\":\"GW\",\"action\":\"add\",\"detail\":null}\n"
            "{\"kind\":\"number\",\"id\":\"x1\",\"label\":\"+40722000001\",\"action\":\"conflict\",\"detail\":\"The "
            "number already exists here (“+40722000001 · Birou”); it will be replaced with the one from the file.\"}\n"
            "{\"kind\":\"number\",\"id\":\"x2\",\"label\":\"+40722000009\",\"action\":\"conflict\",\"detail\":\"The "
            "number already exists here (“+40722000002”); it will be replaced with the one from the file.\"}\n");
  // Tables the bundle lacks put every local row into the replace list.
  EXPECT_EQ(p.removed(), "m1,s1,s2,n1,n2,");
}

TEST(ImportPlan, TwilioAccountItem) {
  World w;
  English en;
  transfer::Bundle b;
  EXPECT_EQ(plan(w, b).items(), "");
  b.settings["twilio.account_sid"] = "42";
  EXPECT_EQ(plan(w, b).items(), "");  // not a JSON string
  // The inner quotes make this a JSON string, which the plan accepts. The label shows just the
  // last four characters.
  b.settings["twilio.account_sid"] = "\"AC0000000000000000000000000000abcd\"";
  EXPECT_EQ(plan(w, b).items(),
            "{\"kind\":\"twilio\",\"id\":\"twilio\",\"label\":\"Twilio account ••••abcd\",\"action\":\"add\","
            "\"detail\":null}\n");
  // SQL's single quotes wrap the JSON text with its double quotes, so the stored value matches the
  // bundle's exactly.
  w.exec(R"(INSERT INTO settings (key, value) VALUES ('twilio.account_sid', '"AC0000000000000000000000000000abcd"'))");
  EXPECT_EQ(plan(w, b).p.items[0].action, ImportAction::same);
  w.exec(R"(UPDATE settings SET value = '"AC1111111111111111111111111111wxyz"' WHERE key = 'twilio.account_sid')");
  // The item is copied out of a temporary preview; a reference to it would dangle once the
  // statement ends.
  auto item = plan(w, b).p.items[0];
  EXPECT_EQ(item.action, ImportAction::conflict);
  EXPECT_EQ(item.detail, "Another Twilio account is connected here (••••wxyz); it will be replaced.");
}

TEST(ImportPlan, SecretsModelsAndChatGpt) {
  World w;
  English en;
  transfer::Bundle b;
  // An empty but present secrets block means the bundle carries secrets, with nothing to list.
  // That differs from the reset below, where the account names alone tell which keys are missing.
  b.secrets.emplace();
  auto empty = plan(w, b).p;
  EXPECT_TRUE(empty.with_secrets);
  EXPECT_TRUE(empty.secrets_included.empty());
  EXPECT_TRUE(empty.missing_keys.empty());

  b.secrets.reset();
  b.secret_accounts = {"chatgpt:host_id", "chatgpt:registration", "provider:chatgpt", "provider:openai",
                       "alerts:telegram_token"};
  // The three ChatGPT entries are not listed as missing keys. The OpenAI key gets a readable name,
  // and an account without one is shown by its raw name.
  EXPECT_EQ(plan(w, b).p.missing_keys, (std::vector<std::string>{"The OpenAI API key", "alerts:telegram_token"}));
  // Once the key is stored here it leaves the list: a key is missing only if the bundle names it
  // and this computer lacks it.
  w.secret("provider:openai", "sk-here");
  EXPECT_EQ(plan(w, b).p.missing_keys, (std::vector<std::string>{"alerts:telegram_token"}));

  const auto& entry = local_models::local_catalog_entries().front();
  // The id comes from the catalogue itself, so the test keeps working when the catalogue changes.
  // The same id is used twice: the entry with its last member true must not be downloadable, and
  // neither is an id the catalogue doesn't know.
  b.local_models = {transfer::ModelRef{std::string(entry.id), "catalogue", false}, transfer::ModelRef{std::string(entry.id), "imported", true},
                    transfer::ModelRef{"my:own", "mine", false}};
  auto models = plan(w, b).p.missing_models;
  ASSERT_EQ(models.size(), 3u);
  EXPECT_TRUE(models[0].downloadable) << entry.id;
  EXPECT_FALSE(models[1].downloadable);
  EXPECT_FALSE(models[2].downloadable);

  // ChatGPT: needed by the bundle's sign-in or by an agent on the provider.
  EXPECT_FALSE(plan(w, b).p.chatgpt_reconnect);
  // The account names set earlier still include provider:chatgpt, yet the check above gave false,
  // so a name in that list does not ask for a new sign-in. An agent whose `llm` text names the
  // provider does.
  b.tables["agents"] = {row(R"({"id":"a","name":"A","llm":"{\"provider\":\"chatgpt\",\"model\":\"m\"}"})")};
  EXPECT_TRUE(plan(w, b).p.chatgpt_reconnect);
  // The agent is removed first, so the flag alone must be what asks for the sign-in.
  b.tables.clear();
  b.chatgpt_connected = true;
  EXPECT_TRUE(plan(w, b).p.chatgpt_reconnect);
  w.secret("provider:chatgpt", "{\"refresh\":\"r\"}");
  EXPECT_FALSE(plan(w, b).p.chatgpt_reconnect);
}

TEST(ImportPlan, RowsEqualIgnoresOnlyUpdatedAt) {
  EXPECT_TRUE(transfer::rows_equal_except_updated_at(row(R"({"a":1,"updated_at":1})"), row(R"({"a":1,"updated_at":2})")));
  // A missing `updated_at` on one side is ignored as well, not just a different value.
  EXPECT_TRUE(transfer::rows_equal_except_updated_at(row(R"({"a":1})"), row(R"({"a":1,"updated_at":2})")));
  // For other columns, null and absent are different, and so are the number 1 and the text "1".
  EXPECT_FALSE(transfer::rows_equal_except_updated_at(row(R"({"a":1})"), row(R"({"a":1,"b":null})")));
  EXPECT_FALSE(transfer::rows_equal_except_updated_at(row(R"({"a":1})"), row(R"({"a":"1"})")));
}

}  // namespace
}  // namespace corvane::import_test
