// transfer_import after transfer_inspect on a bundle exported from another
// data folder: the result, the phases and data:changed events, the safety
// copy, the files in place, the vault, the token used once, and the vault
// restored when the tables fail.
#include <gtest/gtest.h>

#include "db/migrations.hpp"
#include "lib/commands/command_table.hpp"
#include "db/mcp_servers.hpp"
#include "db/sqlite.hpp"
#include "json/record.hpp"
#include "mcp/store.hpp"
#include "transfer/import.hpp"
#include "transfer_export/export_world.hpp"
#include "transfer_import/import_fixture.hpp"

namespace corvane::import_test {
namespace {

using transfer_test::World;

std::string query_text(const std::filesystem::path& db, const std::string& sql) {
  auto conn = db::Connection::open(db.string()).value();
  std::string out;
  auto st = conn.prepare(sql).value();
  while (st.step().value()) out += st.row().text(0).value_or("NULL") + ",";
  return out;
}

TEST(TransferImport, ReplaceFromAnotherFolder) {
  World a;
  const std::string pdf = testing::random_bytes(1234, 3), wav = testing::random_bytes(5000, 4);
  testing::write_file(a.dirs().documents / "d1.pdf", pdf);
  testing::write_file(a.dirs().recordings / "c1.wav", wav);
  a.exec("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES "
         "('a1', 'Alpha', '{}', '{}', '{}', 1, 1), ('a2', 'Beta', '{}', '{}', '{}', 2, 2);"
         "INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('d1', 'Prices', 'pdf', 'p.pdf', 1, 1);"
         "INSERT INTO calls (id, source, status, started_at, recording_path) VALUES ('c1', 'sip', 'resolved', 1, '" +
         (a.dirs().recordings / "c1.wav").string() + "')");
  a.secret("provider:openai", "sk-one");
  a.secret("alerts:telegram_token", "tg-two");
  auto exported = a.run("transfer_export", {{"path", (a.dir.path / "x.corvane").string()},
                                            {"options", {{"with_secrets", true}, {"password", "parolă12"},
                                                         {"with_calls", true}, {"with_recordings", true}}}});
  ASSERT_FALSE(exported.contains("code")) << exported.dump();

  World b;
  English en;
  const std::string old = testing::random_bytes(300, 5);
  testing::write_file(b.dirs().documents / "old1.pdf", old);
  b.exec("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('l1', 'Local', '{}', '{}', '{}', 1, 1);"
         "INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('old1', 'Old', 'pdf', 'o.pdf', 1, 1)");
  std::vector<std::string> events;
  std::mutex mu;
  b.app.events->listen("data:changed", [&](std::string_view, const std::string& payload) {
    std::lock_guard lock(mu);
    events.push_back(payload);
  });
  auto plan = b.run("transfer_inspect", {{"path", exported["path"]}, {"password", "parolă12"}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  {
    std::lock_guard lock(b.mu);
    b.progress.clear();
  }
  const njson args{{"token", plan["token"]}, {"options", {{"mode", "replace"}, {"take_calls", false}}}};
  auto answer = commands::command_run(b.app, "transfer_import", args.dump());
  ASSERT_TRUE(answer) << answer.error().message;
  const std::string raw = *answer;
  auto result = njson::parse(raw);
  const std::filesystem::path backup = result["backup_dir"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), b.dirs().root);
  EXPECT_EQ(backup.filename().string().rfind("backup-", 0), 0u);
  EXPECT_EQ(backup.filename().string().size(), std::string("backup-2026-01-01-000000").size());
  EXPECT_NE(raw.find(R"("counts":{"agents":2,"mcp_servers":0,"numbers":0,"sip_accounts":0,"documents":1,"calls":1,)"
                     R"("recordings":1,"secrets":2},"took_calls":false,)"),
            std::string::npos)
      << raw;
  EXPECT_FALSE(result["took_calls"].get<bool>());
  const std::string last = R"({"kind":"check","text":"The microphone, speaker and automatic startup stay as set on )"
                           R"(this computer (they aren't copied).","model_id":null}]})";
  EXPECT_EQ(raw.substr(raw.size() - last.size()), last);
  std::vector<std::string> phases;
  for (const auto& p : b.phases()) phases.push_back(p["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"Making a safety backup and importing", "Restarting the connections"}));
  {
    std::lock_guard lock(mu);
    std::vector<std::string> kinds;
    for (const auto& e : events) kinds.push_back(njson::parse(e)["entity"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"settings", "agents", "numbers", "documents", "providers", "mcp", "calls"}));
  }
  EXPECT_EQ(b.run("transfer_import", args).dump(),
            R"({"code":"invalid_input","message":"The file is no longer ready for import. Choose it again."})");

  EXPECT_EQ(query_text(b.dirs().db_file, "SELECT name FROM agents ORDER BY name"), "Alpha,Beta,");
  EXPECT_EQ(query_text(backup / "corvane.sqlite", "SELECT name FROM agents"), "Local,");
  EXPECT_EQ(testing::file_bytes(backup / "documents" / "old1.pdf"), old);
  EXPECT_EQ(testing::file_bytes(b.dirs().documents / "d1.pdf"), pdf);
  EXPECT_EQ(testing::file_bytes(b.dirs().recordings / "c1.wav"), wav);
  EXPECT_EQ(query_text(b.dirs().db_file, "SELECT recording_path FROM calls"), (b.dirs().recordings / "c1.wav").string() + ",");
  EXPECT_EQ(query_text(b.dirs().db_file, "SELECT value FROM settings WHERE key = 'auto_answer'"), "false,");
  EXPECT_EQ(secret_get(b.state->vault, "provider:openai").value(), "sk-one");
  EXPECT_EQ(secret_get(b.state->vault, "alerts:telegram_token").value(), "tg-two");
}

TEST(TransferImport, TokensAndAFailedTableImportRestoringTheVault) {
  World w;
  English en;
  w.secret("provider:openai", "sk-here");
  auto m = manifest_json(db::kSchemaVersion,
                         njson{{"documents", njson::array({njson{{"id", "d1"}, {"name", "D"}, {"kind", "txt"},
                                                                  {"source", "s"}, {"folder_id", "nowhere"},
                                                                  {"created_at", 1}, {"updated_at", 1}}})}});
  m["secrets"] = {{"provider:openai", "sk-bundle"}};
  bundle_write(w.dir.path / "p.corvane", m);
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  const std::string token = plan["token"];
  EXPECT_EQ(w.run("transfer_import", {{"token", token + "0"}, {"options", {{"mode", "merge"}, {"take_calls", false}}}}).value("code", ""),
            "invalid_input");
  auto failed = w.run("transfer_import", {{"token", token}, {"options", {{"mode", "merge"}, {"take_calls", false}}}});
  EXPECT_EQ(failed.dump(),
            R"({"code":"db","message":"Importing into “documents” failed: FOREIGN KEY constraint failed"})");
  EXPECT_EQ(secret_get(w.state->vault, "provider:openai").value(), "sk-here");
  EXPECT_EQ(query_text(w.dirs().db_file, "SELECT CAST(count(*) AS TEXT) FROM documents"), "0,");
  std::size_t backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(w.dirs().root)) {
    if (e.path().filename().string().rfind("backup-", 0) == 0) ++backups;
  }
  EXPECT_EQ(backups, 1u);
  EXPECT_FALSE(w.state->transfer_guard.held());
}

TEST(TransferImport, SafetyCopiesInOneSecondAndFilesPutInPlace) {
  World w;
  w.exec("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('l1', 'Local', '{}', '{}', '{}', 1, 1)");
  const std::time_t now = 1767225600;  // one fixed second
  auto first = transfer::safety_copy_make(*w.state->db, w.dirs(), now);
  auto second = transfer::safety_copy_make(*w.state->db, w.dirs(), now);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->filename().string(), first->filename().string() + "-2");
  EXPECT_EQ(query_text(*second / "corvane.sqlite", "SELECT name FROM agents"), "Local,");

  testing::write_file(w.dir.path / "src.bin", "abc");
  ASSERT_TRUE(transfer::file_move_or_copy(w.dir.path / "src.bin", w.dir.path / "deep" / "er" / "dst.bin").ok());
  EXPECT_EQ(testing::file_bytes(w.dir.path / "deep" / "er" / "dst.bin"), "abc");
  EXPECT_FALSE(std::filesystem::exists(w.dir.path / "src.bin"));
  EXPECT_FALSE(transfer::file_move_or_copy(w.dir.path / "none.bin", w.dir.path / "x.bin").ok());
}

// An imported server that runs a program arrives switched off and listed;
// saving it needs the command confirmed once, which takes it off the list.
TEST(TransferImport, ImportedLocalCommandsNeedAConfirmation) {
  World w;
  English en;
  auto m = manifest_json(db::kSchemaVersion,
                         njson{{"mcp_servers", njson::array({njson{{"id", "m1"}, {"prefix", "files"},
                                                                    {"config", R"({"name":"Files","transport":"stdio","command":"npx","args":[],"enabled":true})"},
                                                                    {"created_at", 1}, {"updated_at", 1}}})}});
  bundle_write(w.dir.path / "p.corvane", m);
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  auto done = w.run("transfer_import", {{"token", plan["token"]}, {"options", {{"mode", "merge"}, {"take_calls", false}}}});
  ASSERT_FALSE(done.contains("code")) << done.dump();
  EXPECT_EQ(query_text(w.dirs().db_file, "SELECT value FROM settings WHERE key = 'mcp.unconfirmed'"), R"(["m1"],)");
  auto row = db::db_mcp_server_get_locked(*w.state->db, "m1");
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_FALSE(row->config.enabled);

  auto config = row->config;
  config.enabled = true;
  auto tried = commands::command_run(w.app, "mcp_server_test",
                                     R"({"id":"m1","input":)" + json::to_text(config) + R"(,"confirm_command":false})");
  ASSERT_FALSE(tried) << *tried;
  EXPECT_EQ(tried.error().message.rfind("Confirm", 0), 0u) << tried.error().message;
  auto refused = mcp_server_persist(*w.state->db, w.state->vault, std::string("m1"), config, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("Confirm", 0), 0u) << refused.error().message;
  auto saved = mcp_server_persist(*w.state->db, w.state->vault, std::string("m1"), config, true);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(query_text(w.dirs().db_file, "SELECT value FROM settings WHERE key = 'mcp.unconfirmed'"), "");
  EXPECT_TRUE(mcp_server_persist(*w.state->db, w.state->vault, std::string("m1"), config, false).ok());
}

}  // namespace
}  // namespace corvane::import_test
