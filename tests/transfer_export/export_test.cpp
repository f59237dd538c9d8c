// bundle_export's choices: what goes into the manifest and the file list,
// the password rule, and what a failed export leaves behind.
#include <gtest/gtest.h>

#include "transfer/bundle/lookups.hpp"
#include "transfer/secrets_select.hpp"
#include "transfer_export/scenario.hpp"

namespace corvane::transfer_test {
namespace {

using transfer::ExportOptions;

// The four positional fields of ExportOptions are, in order, secrets, password, calls and
// recordings. When phases is given, it collects the progress calls as text, so a test can compare
// their order and fractions in one go; when it is null, the callback does nothing.
Result<transfer::ExportResult> run_export(World& w, const ExportOptions& o, const std::filesystem::path& path,
                                std::vector<std::string>* phases = nullptr) {
  return transfer::bundle_export(*w.state->db, w.state->vault, w.dirs(), o, {8192, 1, 1}, path,
                                 [&](std::string_view phase, std::optional<float> p) {
                                   // A fraction is added after "@" in std::to_string's six
                                   // decimals, so 0 gives "@0.000000", while a phase without a
                                   // fraction stays bare. That keeps "no fraction" and "zero"
                                   // apart in the expected lists.
                                   if (phases) phases->push_back(std::string(phase) + (p ? "@" + std::to_string(*p) : ""));
                                 });
}

// A password is passed while secrets are switched off, and the export must still come out
// unencrypted: the secrets option decides on encryption, not the presence of a password.
TEST(BundleExport, PlainExportWithCallsButWithoutRecordings) {
  World w;
  Scenario s;
  s.fill(w);
  // Neither setting may reach the manifest; both are looked for by key below.
  w.exec("INSERT INTO settings (key, value) VALUES ('autostart', 'true'), ('twilio.api_base', '\"http://127.0.0.1:1\"');");
  const auto out = w.dir.path / "plain.corvane";
  ExportOptions o{false, std::string("ignored password"), true, false};
  std::vector<std::string> phases;
  // The phase names are translated text, so the language must be set before the export runs.
  ui_language_set(UiLanguage::En);
  auto r = run_export(w, o, out, &phases);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->encrypted);
  EXPECT_EQ(r->secrets, 0u);
  EXPECT_EQ(phases, (std::vector<std::string>{"Reading the settings", "Writing the file",
                                              "Copying documents and recordings@0.000000",
                                              "Checking the file@1.000000"}));
  // The file isn't encrypted, so the reader gets an empty password.
  auto t = bundle_tool_read(out, "");
  ASSERT_FALSE(t.contains("error")) << t.dump();
  EXPECT_TRUE(t["header"]["encryption"].is_null());
  const auto& m = t["manifest"];
  // Null means that secrets were not exported. An encrypted export of an empty vault gives "{}"
  // instead, as the password test shows.
  EXPECT_TRUE(m["secrets"].is_null());
  // The names travel even without the values. The scenario's three ChatGPT entries are missing
  // from the list.
  EXPECT_EQ(m["secret_accounts"].dump(), R"(["alerts:telegram_token","provider:openai","sip:s1:password"])");
  EXPECT_TRUE(m["with_calls"].get<bool>());
  EXPECT_FALSE(m["with_recordings"].get<bool>());
  // The call's row is kept, but its path is cleared because the recording doesn't come along.
  EXPECT_TRUE(m["tables"]["calls"][0]["recording_path"].is_null());
  EXPECT_FALSE(m["settings"].contains("autostart"));
  EXPECT_FALSE(m["settings"].contains("twilio.api_base"));
  for (auto table : transfer::BUNDLE_TABLES) EXPECT_TRUE(m["tables"].contains(std::string(table))) << table;
  for (auto table : transfer::BUNDLE_CALL_TABLES) EXPECT_TRUE(m["tables"].contains(std::string(table))) << table;
  // The recordings option doesn't affect documents: the pdf is still packed.
  ASSERT_EQ(t["entries"].size(), 2u);  // data.json and the pdf
}

// List 4 is named by a run of the finished call c1, list 5 just by a run of the live call, and
// list 6 by no run. Since live calls stay out of the bundle, list 4 alone must travel.
TEST(BundleExport, CarriesOnlyTheToolListsItsRunsName) {
  World w;
  Scenario s;
  s.fill(w);
  w.exec("INSERT INTO after_call_tool_lists (id, tools) VALUES (4, '[\"carried\"]'), (5, '[\"live\"]'), "
         "(6, '[\"unused\"]');"
         "INSERT INTO after_call_runs (call_id, run, status, created_at, updated_at, tool_list_id) VALUES "
         "('c1', 1, 'done', 1, 1, 4), ('c1', 2, 'done', 1, 1, NULL), "
         "('live1', 1, 'running', 1, 1, 5);");
  const auto out = w.dir.path / "lists.corvane";
  auto r = run_export(w, ExportOptions{false, std::string(), true, false}, out);
  ASSERT_TRUE(r) << r.error().message;
  auto t = bundle_tool_read(out, "");
  ASSERT_FALSE(t.contains("error")) << t.dump();
  EXPECT_EQ(t["manifest"]["tables"]["after_call_tool_lists"].dump(), R"([{"id":4,"tools":"[\"carried\"]"}])");
  // Both runs of c1 are exported, including the one whose tool_list_id is NULL; the run of live1
  // is dropped with its call.
  EXPECT_EQ(t["manifest"]["tables"]["after_call_runs"].size(), 2u);
}

// Covers two rules: asking for recordings without calls turns recordings off, and a file that is
// gone from disk costs its entry but not its database row.
TEST(BundleExport, RecordingsNeedCallsAndMissingFilesAreLeftOut) {
  World w;
  Scenario s;
  s.fill(w);
  std::filesystem::remove(w.dirs().documents / "doc1.pdf");
  // c2 names a file that doesn't exist and c3 has no recording at all. The turn is tied to live1
  // through the call's key, so it must vanish together with the live call.
  w.exec("INSERT INTO calls (id, source, status, started_at, recording_path) VALUES "
         "('c2', 'sip', 'hangup', 3000, '/nowhere/c2.wav'), ('c3', 'sip', 'hangup', 4000, NULL);"
         "INSERT INTO call_turns (call_key, idx, role, text, at_ms) SELECT key, 0, 'caller', 'x', 0 FROM calls WHERE id "
         "= 'live1';");
  const auto out = w.dir.path / "r.corvane";
  auto no_calls = run_export(w, ExportOptions{false, std::nullopt, false, true}, out);
  ASSERT_TRUE(no_calls) << no_calls.error().message;
  auto t = bundle_tool_read(out, "");
  EXPECT_FALSE(t["manifest"]["with_recordings"].get<bool>());
  EXPECT_FALSE(t["manifest"]["tables"].contains("calls"));
  // With the pdf deleted and no calls exported, one entry is left.
  EXPECT_EQ(t["entries"].size(), 1u);
  // The source is cut to its file name: "/home/ana/Documente/preturi.pdf" becomes "preturi.pdf",
  // so the folder path doesn't travel.
  EXPECT_EQ(t["manifest"]["tables"]["documents"][0]["source"], "preturi.pdf");

  // Writes to the same path again, so this also checks that an existing bundle is replaced.
  auto with_calls = run_export(w, ExportOptions{false, std::nullopt, true, true}, out);
  ASSERT_TRUE(with_calls) << with_calls.error().message;
  t = bundle_tool_read(out, "");
  const auto& calls = t["manifest"]["tables"]["calls"];
  // Four calls are in the database; c1, c2 and c3 are exported and live1 is not.
  ASSERT_EQ(calls.size(), 3u);
  // The absolute path is rewritten relative to the bundle's files, whose entry names carry a
  // "files/" prefix in front of it.
  EXPECT_EQ(calls[0]["recording_path"], "recordings/c1.wav");
  EXPECT_TRUE(calls[1]["recording_path"].is_null());
  EXPECT_TRUE(calls[2]["recording_path"].is_null());
  EXPECT_TRUE(t["manifest"]["tables"]["call_turns"].empty());
  ASSERT_EQ(t["entries"].size(), 2u);
  EXPECT_EQ(t["entries"][1]["name"], "files/recordings/c1.wav");
}

// "ă" takes two bytes in UTF-8, so seven of them are 14 bytes. A check on bytes would accept them;
// the rule counts characters, refuses seven and accepts eight.
TEST(BundleExport, PasswordLengthInCharactersAndEmptyVault) {
  World w;
  ui_language_set(UiLanguage::En);
  const auto out = w.dir.path / "e.corvane";
  auto seven = run_export(w, ExportOptions{true, std::string("ăăăăăăă"), false, false}, out);
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().to_json(),
            R"({"code":"invalid_input","message":"The password must be at least 8 characters long."})");
  EXPECT_FALSE(run_export(w, ExportOptions{true, std::nullopt, false, false}, out));
  // Both refusals must come before anything is written to the target path.
  EXPECT_FALSE(std::filesystem::exists(out));
  auto eight = run_export(w, ExportOptions{true, std::string("ăăăăăăăă"), false, false}, out);
  ASSERT_TRUE(eight) << eight.error().message;
  EXPECT_TRUE(eight->encrypted);
  EXPECT_EQ(eight->secrets, 0u);
  auto t = bundle_tool_read(out, "ăăăăăăăă");
  ASSERT_FALSE(t.contains("error")) << t.dump();
  EXPECT_EQ(t["manifest"]["secrets"].dump(), "{}");
}

// The ChatGPT sign-in never shows up among the secret names. The manifest just records that it
// exists, so the list is empty while the flag is true.
TEST(BundleExport, ChatgptSignInAloneWithoutSecrets) {
  World w;
  w.secret("provider:chatgpt", "t");
  w.secret("chatgpt:registration", "r");
  w.secret("chatgpt:host_id", "h");
  const auto out = w.dir.path / "c.corvane";
  ASSERT_TRUE(run_export(w, ExportOptions{false, std::nullopt, false, false}, out));
  auto t = bundle_tool_read(out, "");
  EXPECT_EQ(t["manifest"]["secret_accounts"].dump(), "[]");
  EXPECT_TRUE(t["manifest"]["chatgpt_connected"].get<bool>());
}

// What an import cut short keeps to undo its merge belongs to this computer:
// neither its value nor its name travels.
TEST(BundleExport, TheUndoEntryOfAnImportStaysHere) {
  World w;
  w.secret("provider:openai", "sk");
  w.secret("transfer:vault_before", R"({"provider:openai":null})");
  const auto with = w.dir.path / "with.corvane";
  // This password has exactly the eight characters needed, though nine bytes.
  ASSERT_TRUE(run_export(w, ExportOptions{true, std::string("parolă12"), false, false}, with));
  auto t = bundle_tool_read(with, "parolă12");
  EXPECT_EQ(t["manifest"]["secrets"].dump(), R"({"provider:openai":"sk"})");
  EXPECT_EQ(t["manifest"]["secret_accounts"].dump(), R"(["provider:openai"])");
  // A plain export still lists the names, so the undo entry has to be filtered there as well, not
  // just from the values.
  const auto without = w.dir.path / "without.corvane";
  ASSERT_TRUE(run_export(w, ExportOptions{false, std::nullopt, false, false}, without));
  EXPECT_EQ(bundle_tool_read(without, "")["manifest"]["secret_accounts"].dump(), R"(["provider:openai"])");
}

TEST(BundleExport, AFailedCopyLeavesNothingAndKeepsTheOldFile) {
  World w;
  ui_language_set(UiLanguage::En);
  // The kernel's status file says 0 bytes and then yields some; the
  // recordings folder is the process's own folder, so the file lies inside it.
  std::filesystem::remove_all(w.dirs().recordings);
  std::filesystem::create_directory_symlink("/proc/self", w.dirs().recordings);
  w.exec("INSERT INTO calls (id, source, status, started_at, recording_path) VALUES "
         "('c9', 'sip', 'hangup', 1, '" + (w.dirs().recordings / "status").string() + "');");
  const auto out = w.dir.path / "f.corvane";
  // The export must not touch this file until the new one is complete.
  write_file(out, "earlier export");
  auto r = run_export(w, ExportOptions{false, std::nullopt, true, true}, out);
  ASSERT_FALSE(r);
  // The message names the file by its last path part, not by its full path.
  EXPECT_EQ(r.error().to_json(), R"({"code":"io","message":"“status” changed during the export."})");
  // The partly written file sits beside the target under this name and has to be removed on
  // failure.
  EXPECT_FALSE(std::filesystem::exists(w.dir.path / "f.corvane.part"));
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier export");
}

// The ChatGPT entries are dropped by name, and values made of nothing but white space are dropped
// too, including the no-break space U+00A0 and the ideographic space U+3000. A value that is kept
// isn't trimmed: " x " keeps its spaces.
TEST(BundleExport, SecretsSelection) {
  auto kept = transfer::export_secrets_select({{"provider:openai", "sk"},
                                                {"provider:chatgpt", "t"},
                                                {"chatgpt:registration", "r"},
                                                {"chatgpt:host_id", "h"},
                                                {"blank", "   "},
                                                {"nbsp", "\u00a0\u3000"},
                                                {"empty", ""},
                                                {"b", " x "}});
  EXPECT_EQ(kept, (transfer::SecretEntries{{"provider:openai", "sk"}, {"b", " x "}}));
  EXPECT_TRUE(transfer::export_secrets_select({}).empty());
}

// Characters outside the accepted set become one underscore per character, not per byte: "ă" is
// two bytes and gives a single "_". Leading dots are removed, 130 letters are cut to 120, and an
// empty name stays empty.
TEST(BundleExport, EntryNames) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"call-1_a.wav", "call-1_a.wav"},
      {"a b/c\\d", "a_b_c_d"},
      {"...x", "x"},
      {"ăx", "_x"},
      {std::string(130, 'a'), std::string(120, 'a')},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer::bundle_entry_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace corvane::transfer_test
