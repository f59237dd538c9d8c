// transfer_peek, transfer_inspect and transfer_cancel as the interface calls
// them, on a bundle exported from another data folder: the header, the
// password answers, the plan, the staging folder and its token, the one
// transfer permit and the cancel rules.
#include <gtest/gtest.h>

#include "db/migrations.hpp"
#include "app/commands/command_table.hpp"
#include "transfer/bundle/read.hpp"
#include "transfer_export/export_world.hpp"
#include "transfer_import/import_fixture.hpp"

namespace corvane::import_test {
namespace {

using transfer_test::World;

// The port is there to produce a line in the plan's checks, and the two secrets to show one entry
// with a readable label and one without. INSERT OR REPLACE works whether or not the new folder
// already has a port row.
void fill_a(World& a) {
  a.exec("INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES "
         "('00000000-0000-4000-8000-0000000000a1', 'Recepție', '{}', '{}', '{}', 1, 1), ('00000000-0000-4000-8000-0000000000a2', 'Vânzări', '{}', '{}', '{}', 2, 2);"
         "INSERT OR REPLACE INTO settings (key, value) VALUES ('server_port', '9000')");
  a.secret("provider:openai", "sk-one");
  a.secret("alerts:telegram_token", "tg-two");
}

// Exports through the command, as the interface would, with secrets and so with encryption.
// Returns the path from the answer, or an empty path if the command failed.
std::filesystem::path export_a(World& a, const std::filesystem::path& to) {
  njson args{{"path", to.string()}, {"options", {{"with_secrets", true}, {"password", "parolă12"}, {"with_calls", false}, {"with_recordings", false}}}};
  auto r = a.run("transfer_export", args);
  EXPECT_FALSE(r.contains("code")) << r.dump();
  return r.value("path", std::string());
}

// With the error code passed in, a staging folder that doesn't exist gives an empty list instead
// of an exception, so "no folder" and "empty folder" look the same to the tests.
std::vector<std::string> staging_entries(World& w) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(w.dirs().root / "import-staging", ec)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

// A token is 32 lowercase hexadecimal digits; capitals are refused.
bool is_token(const std::string& t) {
  return t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Follows one bundle from folder A to the empty folder B and back: peek, refused passwords, the
// plan, cancel, and then a second plan on A itself, where the same agents already exist.
TEST(TransferInspect, ExportedBundleOnANewFolder) {
  World a;
  fill_a(a);
  const auto file = export_a(a, a.dir.path / "x.corvane");
  World b;
  // Each data folder sets its own language when it opens.
  English en;

  auto peek = b.run("transfer_peek", {{"path", file.string()}});
  // The creation time and program version vary from run to run, so the expected values are taken
  // from the file's own header.
  auto head = transfer::bundle_peek_header(file);
  ASSERT_TRUE(head);
  EXPECT_EQ(peek.dump(), njson({{"file_name", "x.corvane"},
                                {"bytes", std::filesystem::file_size(file)},
                                {"encrypted", true},
                                {"created_at", head->created_at},
                                {"app_version", head->app_version},
                                {"format", 1},
                                {"schema", db::kSchemaVersion}})
                             .dump());
  // A null password and a missing one are both answered with a request for the password. A wrong
  // password gives the same code but a different message.
  EXPECT_EQ(b.run("transfer_inspect", {{"path", file.string()}, {"password", nullptr}}).dump(),
            R"({"code":"wrong_password","message":"The file is password-protected. Enter the password chosen at export."})");
  EXPECT_EQ(b.run("transfer_inspect", {{"path", file.string()}}).value("code", ""), "wrong_password");
  EXPECT_EQ(b.run("transfer_inspect", {{"path", file.string()}, {"password", "parolă13"}}).dump(),
            R"({"code":"wrong_password","message":"The password isn't correct. Check upper- and lowercase letters and try again."})");
  // None of the three refused inspections may leave a staging folder behind.
  EXPECT_TRUE(staging_entries(b).empty());

  {
    // Drops the events of the refused attempts, so the reading phase found further down must come
    // from the inspection that succeeds.
    std::lock_guard lock(b.mu);
    b.progress.clear();
  }
  // The answer's own text keeps the members in their order.
  auto answer = commands::command_run(b.app, "transfer_inspect",
                                      njson({{"path", file.string()}, {"password", "parolă12"}}).dump());
  ASSERT_TRUE(answer) << answer.error().message;
  const std::string raw = *answer;
  auto plan = njson::parse(raw);
  // Looks for the name and its value as one piece of the raw answer, because njson sorts object
  // members when it parses and would hide a wrong order.
  auto member = [&](const std::string& name, const std::string& text) {
    EXPECT_NE(raw.find("\"" + name + "\":" + text), std::string::npos) << name << " in " << raw;
  };
  const std::string token = plan["token"];
  EXPECT_TRUE(is_token(token)) << token;
  EXPECT_EQ(plan["file"], peek);
  // The token has to be the very first member of the answer.
  EXPECT_EQ(raw.rfind(R"({"token":")", 0), 0u);
  EXPECT_EQ(plan["source_os"], "linux");
  member("counts",
            R"({"agents":2,"mcp_servers":0,"numbers":0,"sip_accounts":0,"documents":0,"calls":0,"recordings":0,"secrets":2})");
  member("items",
            R"([{"kind":"agent","id":"00000000-0000-4000-8000-0000000000a1","label":"Recepție","action":"add","detail":null},)"
            R"({"kind":"agent","id":"00000000-0000-4000-8000-0000000000a2","label":"Vânzări","action":"add","detail":null}])");
  EXPECT_EQ(plan["removed_on_replace"].dump(), "[]");
  // The OpenAI entry appears under its translated label, while the alerts entry keeps its vault
  // name.
  EXPECT_EQ(plan["secrets_included"].dump(), R"(["alerts:telegram_token","The OpenAI API key"])");
  EXPECT_EQ(plan["missing_keys"].dump(), "[]");
  member("telephony",
            R"({"twilio_account":false,"twilio_sip":false,"sip_accounts":0,"tunnel":false,"public_url":null,"numbers":0})");
  // The first line comes from port 9000 set in fill_a; the second closes every list of checks.
  EXPECT_EQ(plan["checks"].dump(),
            R"(["The local server port is 9000: check that no other program on this computer uses it.",)"
            R"("The microphone, speaker and automatic startup stay as set on this computer (they aren't copied)."])");
  EXPECT_TRUE(plan["migrated_from"].is_null());
  // The staging folder is named after the token, which is how a later command finds the right
  // import.
  EXPECT_EQ(staging_entries(b), std::vector<std::string>{token});
  bool reading = false;
  for (const auto& p : b.phases()) reading = reading || p.dump() == R"({"phase":"Reading and checking the file","progress":null})";
  EXPECT_TRUE(reading);

  EXPECT_EQ(b.run("transfer_cancel", {{"token", token}}).dump(), "null");
  EXPECT_TRUE(staging_entries(b).empty());
  // Cancelling a token that is already gone is not an error and gives the same null.
  EXPECT_EQ(b.run("transfer_cancel", {{"token", token}}).dump(), "null");

  // Back on A after one agent changed there.
  a.exec("UPDATE agents SET name = 'Recepție nouă', updated_at = 50 WHERE id = '00000000-0000-4000-8000-0000000000a1'");
  auto again = commands::command_run(a.app, "transfer_inspect",
                                     njson({{"path", file.string()}, {"password", "parolă12"}}).dump());
  ASSERT_TRUE(again);
  EXPECT_NE(again->find(
            R"([{"kind":"agent","id":"00000000-0000-4000-8000-0000000000a1","label":"Recepție","action":"conflict","detail":"Changed on this computer )"
            R"(after the export: the version here will be overwritten."},)"
            R"({"kind":"agent","id":"00000000-0000-4000-8000-0000000000a2","label":"Vânzări","action":"same","detail":null}])"),
            std::string::npos)
      << *again;
}

// At most one import is staged at a time, and its token is the key to it. The steps build on each
// other: t2 stays staged through the wrong cancels and the refused inspection until it is
// cancelled by its exact token.
TEST(TransferInspect, TokensPermitAndCancel) {
  World w;
  bundle_write(w.dir.path / "p.corvane", manifest_json(db::kSchemaVersion), {{"files/documents/d.txt", "abc"}});
  const njson args{{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}};
  auto first = w.run("transfer_inspect", args);
  ASSERT_FALSE(first.contains("code")) << first.dump();
  auto second = w.run("transfer_inspect", args);
  const std::string t1 = first["token"], t2 = second["token"];
  EXPECT_NE(t1, t2);
  // The second inspection replaces the first, and the first one's folder is removed.
  EXPECT_EQ(staging_entries(w), std::vector<std::string>{t2});
  // The "files/" prefix of the bundle entry is dropped on staging: "files/documents/d.txt" lands
  // in "documents/d.txt" under the token's folder.
  EXPECT_TRUE(std::filesystem::exists(w.dirs().root / "import-staging" / t2 / "documents" / "d.txt"));

  // Cancel with the first token or one that differs only in letter case
  // changes nothing.
  EXPECT_EQ(w.run("transfer_cancel", {{"token", t1}}).dump(), "null");
  std::string upper = t2;
  // The cast to unsigned char is needed because toupper is undefined for negative values of char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A token made of digits alone would equal its upper-case form, and the next cancel would then
  // really remove the import.
  ASSERT_NE(upper, t2);
  EXPECT_EQ(w.run("transfer_cancel", {{"token", upper}}).dump(), "null");
  EXPECT_EQ(staging_entries(w), std::vector<std::string>{t2});

  // While an export holds the permit an inspection is refused and the staged
  // import stays.
  {
    // The permit is held until the end of this block, so the check right after the block shows
    // that it is released there.
    auto permit = w.state->transfer_guard.try_acquire();
    ASSERT_TRUE(permit);
    EXPECT_EQ(w.run("transfer_inspect", args).dump(),
              R"({"code":"invalid_input","message":"Un export sau import e deja în curs."})");
    // The refusal must come before the staged import is replaced; otherwise a busy answer would
    // cost the user the plan already made.
    EXPECT_EQ(staging_entries(w), std::vector<std::string>{t2});
  }
  EXPECT_FALSE(w.state->transfer_guard.held());
  EXPECT_EQ(w.run("transfer_cancel", {{"token", t2}}).dump(), "null");
  EXPECT_TRUE(staging_entries(w).empty());
  {
    // The slot is shared with the commands, so it is read under its mutex.
    std::lock_guard lock(w.state->pending_import_mu);
    EXPECT_FALSE(w.state->pending_import);
  }

  // A failed inspection leaves the slot empty and no folder, and frees the permit.
  auto failed = w.run("transfer_inspect", {{"path", (w.dir.path / "none").string()}, {"password", nullptr}});
  EXPECT_EQ(failed.value("code", ""), "io");
  EXPECT_TRUE(staging_entries(w).empty());
  // A permit kept after a failure would block later exports and imports.
  EXPECT_FALSE(w.state->transfer_guard.held());
}

// The bundle lies in its own temporary folder, declared outside the block, so it outlives the
// World that reads it.
TEST(TransferInspect, AStagedImportLeftAtExitIsDiscarded) {
  std::filesystem::path folder;
  testing::TempFolder keep("inspect-exit");
  {
    World w;
    bundle_write(keep.path / "p.corvane", manifest_json(db::kSchemaVersion), {{"files/documents/d.txt", "abc"}});
    auto plan = w.run("transfer_inspect", {{"path", (keep.path / "p.corvane").string()}, {"password", nullptr}});
    ASSERT_FALSE(plan.contains("code")) << plan.dump();
    folder = w.dirs().root / "import-staging" / plan["token"].get<std::string>();
    ASSERT_TRUE(std::filesystem::exists(folder));
    // No cancel command is run: destroying the staged import must by itself delete its folder,
    // which is what has to happen when the program ends with an import still waiting.
    w.state->pending_import.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

}  // namespace
}  // namespace corvane::import_test
