// What transfer_import leaves for the user and beside the safety copy: the
// reminders chosen by the bundle and this computer, the document files a
// replace moves aside, and a second import refused while one runs.
#include <gtest/gtest.h>

#include <mutex>

#include "db/migrations.hpp"
#include "app/commands/command_table.hpp"
#include "local_models/runtime.hpp"
#include "transfer_export/export_world.hpp"
#include "transfer_import/import_fixture.hpp"

namespace corvane::import_test {
namespace {

using transfer_test::World;

// Inspects and imports the bundle; the import's answer.
njson import_bundle(World& w, const njson& manifest, const std::string& mode, bool take_calls,
                    const std::vector<std::pair<std::string, std::string>>& files = {}) {
  // The same file name is used each time, so a second call in one test overwrites the bundle and
  // inspects it anew, which gives it a token of its own.
  bundle_write(w.dir.path / "p.corvane", manifest, files);
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}});
  // Only an EXPECT, because gtest's ASSERT macros need a function that returns void. The import
  // then runs anyway, and callers check its answer for "code" themselves.
  EXPECT_FALSE(plan.contains("code")) << plan.dump();
  return w.run("transfer_import", {{"token", plan["token"]}, {"options", {{"mode", mode}, {"take_calls", take_calls}}}});
}

std::vector<njson> todo_of_kind(const njson& result, std::string_view kind) {
  std::vector<njson> out;
  for (const auto& t : result["todo"]) {
    if (t["kind"] == kind) out.push_back(t);
  }
  return out;
}

// Imports the same manifest twice into one folder, first with an empty secrets object and then
// with null. The difference decides whether the user is asked to enter keys again.
TEST(ImportReminders, KeysOnlyWhenTheBundleCarriedNoSecrets) {
  World w;
  English en;
  w.secret("provider:openai", "sk-here");
  auto m = manifest_json(db::kSchemaVersion);
  // Of these five accounts one is already in the vault, three belong to the ChatGPT sign-in, and
  // only the Deepgram key is really missing here.
  m["secret_accounts"] = {"provider:openai", "provider:deepgram", "chatgpt:host_id", "chatgpt:registration",
                          "provider:chatgpt"};
  m["chatgpt_connected"] = true;
  // An empty secrets object: nothing merged, and no key reminders either.
  m["secrets"] = njson::object();
  // The vault is compared as raw bytes, so even writing the same contents again in another form
  // would show.
  const std::string vault_before = testing::file_bytes(w.dir.path / "secrets" / "vault");
  auto with_object = import_bundle(w, m, "merge", false);
  ASSERT_FALSE(with_object.contains("code")) << with_object.dump();
  EXPECT_TRUE(todo_of_kind(with_object, "key").empty()) << with_object.dump();
  // The ChatGPT reminder doesn't depend on the secrets: it appears in both imports, once each.
  EXPECT_EQ(todo_of_kind(with_object, "chatgpt").size(), 1u);
  EXPECT_EQ(testing::file_bytes(w.dir.path / "secrets" / "vault"), vault_before);

  // Without secrets: one reminder per key this vault lacks, none for the
  // ChatGPT sign-in, which gets its own reminder once.
  m["secrets"] = nullptr;
  auto without = import_bundle(w, m, "merge", false);
  ASSERT_FALSE(without.contains("code")) << without.dump();
  auto keys = todo_of_kind(without, "key");
  // Five accounts, less the OpenAI key present here, less the three of ChatGPT, leave one
  // reminder.
  ASSERT_EQ(keys.size(), 1u) << without.dump();
  EXPECT_EQ(keys[0]["text"].get<std::string>().rfind("Enter again: ", 0), 0u) << keys[0];
  // The reminder names the provider as the interface shows it, not by its vault key
  // "provider:deepgram".
  EXPECT_NE(keys[0]["text"].get<std::string>().find("Deepgram"), std::string::npos) << keys[0];
  // The field is present in reminders of other kinds too, but holds null there.
  EXPECT_TRUE(keys[0]["model_id"].is_null());
  auto chatgpt = todo_of_kind(without, "chatgpt");
  ASSERT_EQ(chatgpt.size(), 1u);
  EXPECT_EQ(chatgpt[0]["text"],
            "Reconnect the ChatGPT account in Cloud providers (the session doesn't move between computers).");
  // No numbers and no SIP connections: no telephony reminder, even taking calls.
  EXPECT_TRUE(todo_of_kind(without, "telephony").empty());
}

// Which models of the other computer need a reminder, and whether it offers a download or asks for
// the file again.
TEST(ImportReminders, ModelsToDownloadOrImportAgain) {
  World w;
  English en;
  std::filesystem::create_directories(w.dirs().models / "piper-en_US-amy-medium");
  // A model counts as installed by this small file in its folder; no model data is needed for the
  // test.
  testing::write_file(w.dirs().models / "piper-en_US-amy-medium" / ".ready.json",
                      R"({"id":"piper-en_US-amy-medium","kind":"tts","engine":"piper","name":"Amy","size_bytes":1})");
  // Checks the setup first: if the folder weren't recognised, the import would ask for Amy too and
  // the count below would fail for a confusing reason.
  ASSERT_EQ(local_models::local_models_installed_list(w.dirs().models).size(), 1u);
  auto m = manifest_json(db::kSchemaVersion);
  // One entry for each case: one that can be downloaded, the same id but imported from a file, one
  // already installed here, and an id that isn't known although it isn't marked as imported.
  m["local_models"] = {
      njson{{"id", "piper-en_US-lessac-medium"}, {"name", "Lessac"}, {"imported", false}},
      njson{{"id", "piper-en_US-lessac-medium"}, {"name", "Lessac from a file"}, {"imported", true}},
      njson{{"id", "piper-en_US-amy-medium"}, {"name", "Amy"}, {"imported", false}},
      njson{{"id", "nobody-knows"}, {"name", "Mine"}, {"imported", false}},
  };
  auto done = import_bundle(w, m, "merge", true);
  ASSERT_FALSE(done.contains("code")) << done.dump();
  const auto models = todo_of_kind(done, "model");
  // Four entries less the installed Amy give three, in the order of the manifest. The two with the
  // same id aren't merged into one.
  ASSERT_EQ(models.size(), 3u) << done.dump();
  // Only the model that can be downloaded carries its id; the other two have null there, since no
  // download can bring them.
  EXPECT_EQ(models[0], (njson{{"kind", "model"},
                              {"text", "Download the local model “Lessac” (Local models)."},
                              {"model_id", "piper-en_US-lessac-medium"}}));
  EXPECT_EQ(models[1]["text"],
            "The model “Lessac from a file” had been imported from a file: import it again in Local models.");
  EXPECT_TRUE(models[1]["model_id"].is_null());
  // An unknown id can't be downloaded, so it is treated like a model from a file even though
  // "imported" is false.
  EXPECT_EQ(models[2]["text"], "The model “Mine” had been imported from a file: import it again in Local models.");
  EXPECT_TRUE(models[2]["model_id"].is_null());
}

TEST(ImportReminders, TelephonyFollowsTakeCalls) {
  // A single SIP connection is enough to bring the telephony reminder. With no connections and no
  // numbers there is none, as an earlier test checks.
  const njson sip = njson{{"sip_accounts", njson::array({njson{{"id", "00000000-0000-4000-8000-00000000005a"}, {"kind", "generic"}, {"label", "Office"},
                                                                {"created_at", 1}, {"updated_at", 1}}})}};
  for (bool take : {false, true}) {
    // A new data folder for each round, so that the first import can't influence the second.
    World w;
    English en;
    auto done = import_bundle(w, manifest_json(db::kSchemaVersion, sip), "merge", take);
    ASSERT_FALSE(done.contains("code")) << done.dump();
    auto tel = todo_of_kind(done, "telephony");
    ASSERT_EQ(tel.size(), 1u) << done.dump();
    // Just the beginning is compared: it tells the two wordings apart and leaves the rest of the
    // sentence free.
    EXPECT_EQ(tel[0]["text"].get<std::string>().rfind(take ? "This computer takes the calls." : "“Take calls” is off", 0),
              0u)
        << tel[0];
    EXPECT_EQ(done["took_calls"], take);
  }
}

// A carried document whose place is taken by a folder can't be put there:
// the import still succeeds and says which file to add again.
TEST(ImportReminders, ACarriedFileThatCannotBePlaced) {
  World w;
  English en;
  // The folder stands at the exact path the document needs, and it isn't empty, so neither a
  // rename over it nor a plain removal can clear the way.
  std::filesystem::create_directories(w.dirs().documents / "00000000-0000-4000-8000-0000000000d1.txt" / "in-the-way");
  auto m = manifest_json(db::kSchemaVersion,
                         njson{{"documents", njson::array({njson{{"id", "00000000-0000-4000-8000-0000000000d1"}, {"name", "D"}, {"kind", "txt"},
                                                                  {"source", "s"}, {"created_at", 1},
                                                                  {"updated_at", 1}}})}});
  // The name inside the bundle is built from the document's id and kind, like the name on disk.
  auto done = import_bundle(w, m, "merge", false, {{"files/documents/00000000-0000-4000-8000-0000000000d1.txt", "text"}});
  ASSERT_FALSE(done.contains("code")) << done.dump();
  auto docs = todo_of_kind(done, "document");
  ASSERT_EQ(docs.size(), 1u) << done.dump();
  // The text in the brackets is the reason for the failure, which can differ between systems. So
  // the part before it and the part after it are checked separately.
  EXPECT_EQ(docs[0]["text"].get<std::string>().rfind("The file “documents/00000000-0000-4000-8000-0000000000d1.txt” couldn't be restored (", 0), 0u)
      << docs[0];
  EXPECT_NE(docs[0]["text"].get<std::string>().find("); add it again in Knowledge."), std::string::npos) << docs[0];
  // The import's first reminder: the failed file comes before the checks.
  EXPECT_EQ(done["todo"][0]["kind"], "document");
  // The obstacle is left as it was: the import doesn't delete what it finds in the place of a
  // file.
  EXPECT_TRUE(std::filesystem::is_directory(w.dirs().documents / "00000000-0000-4000-8000-0000000000d1.txt"));
}

// Merge keeps this computer's document files where they are; replace moves
// the files of the documents the bundle lacks beside the safety copy.
TEST(ImportReminders, DocumentFilesSetAsideOnlyByReplace) {
  for (const std::string mode : {"merge", "replace"}) {
    World w;
    // Two local documents: "old1" is missing from the bundle, the other one is in it. The mode
    // should make a difference for the first alone.
    testing::write_file(w.dirs().documents / "old1.pdf", "old");
    testing::write_file(w.dirs().documents / "00000000-0000-4000-8000-00000000cee9.txt", "kept");
    w.exec("INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES "
           "('old1', 'Old', 'pdf', 'o.pdf', 1, 1), ('00000000-0000-4000-8000-00000000cee9', 'Kept', 'txt', 'k.txt', 1, 1)");
    // The bundle has the row of the kept document but not its file, so the content found
    // afterwards can only be this computer's own.
    auto m = manifest_json(db::kSchemaVersion,
                           njson{{"documents", njson::array({njson{{"id", "00000000-0000-4000-8000-00000000cee9"}, {"name", "Kept"}, {"kind", "txt"},
                                                                    {"source", "k.txt"}, {"created_at", 1},
                                                                    {"updated_at", 2}}})}});
    auto done = import_bundle(w, m, mode, false);
    ASSERT_FALSE(done.contains("code")) << done.dump();
    const std::filesystem::path backup = done["backup_dir"].get<std::string>();
    EXPECT_EQ(testing::file_bytes(w.dirs().documents / "00000000-0000-4000-8000-00000000cee9.txt"), "kept") << mode;
    // A document that the bundle also has is never set aside, not even by a replace.
    EXPECT_FALSE(std::filesystem::exists(backup / "documents" / "00000000-0000-4000-8000-00000000cee9.txt")) << mode;
    if (mode == "merge") {
      EXPECT_EQ(testing::file_bytes(w.dirs().documents / "old1.pdf"), "old");
      // With nothing to set aside, the safety copy doesn't even get a documents folder.
      EXPECT_FALSE(std::filesystem::exists(backup / "documents"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(w.dirs().documents / "old1.pdf"));
      // The file was moved and not deleted, so the user can still get it back from the safety
      // copy.
      EXPECT_EQ(testing::file_bytes(backup / "documents" / "old1.pdf"), "old");
    }
  }
}

TEST(ImportReminders, ASecondImportWhileOneRunsIsRefused) {
  World w;
  English en;
  bundle_write(w.dir.path / "p.corvane", manifest_json(db::kSchemaVersion));
  auto plan = w.run("transfer_inspect", {{"path", (w.dir.path / "p.corvane").string()}, {"password", nullptr}});
  ASSERT_FALSE(plan.contains("code")) << plan.dump();
  const njson args{{"token", plan["token"]}, {"options", {{"mode", "merge"}, {"take_calls", false}}}};
  {
    // Takes the guard as a running export or import would, and holds it until the end of the
    // block.
    auto running = w.state->transfer_guard.try_acquire();
    ASSERT_TRUE(running);
    // Exports and imports share one guard, hence the wording that names both.
    EXPECT_EQ(w.run("transfer_import", args).dump(),
              R"({"code":"invalid_input","message":"An export or import is already in progress."})");
  }
  // The refused import took nothing: the pending one still goes through.
  auto done = w.run("transfer_import", args);
  EXPECT_FALSE(done.contains("code")) << done.dump();
  std::size_t backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(w.dirs().root)) {
    if (e.path().filename().string().rfind("backup-", 0) == 0) ++backups;
  }
  // Only the import that went through made a safety copy; the refused one stopped before that
  // step.
  EXPECT_EQ(backups, 1u);
}

// Settings that can't be read back after the import: the import is still a
// success, and nothing tells the interface that data changed.
TEST(ImportReminders, ASettingsReloadFailureStillReportsTheImport) {
  World w;
  std::vector<std::string> changed;
  std::mutex mu;
  w.app.events->listen("data:changed", [&](std::string_view, const std::string& payload) {
    std::lock_guard lock(mu);
    changed.push_back(payload);
  });
  // From here on reading the settings fails. It is done before the import, which must still store
  // its tables.
  w.state->settings.break_for_tests();
  auto m = manifest_json(db::kSchemaVersion,
                         njson{{"agents", njson::array({njson{{"id", "00000000-0000-4000-8000-0000000000a1"}, {"name", "Alpha"}, {"stt", "{}"},
                                                               {"llm", "{}"}, {"tts", "{}"}, {"created_at", 1},
                                                               {"updated_at", 1}}})}});
  auto done = import_bundle(w, m, "merge", false);
  ASSERT_FALSE(done.contains("code")) << done.dump();
  // The agent was imported and counted, so the failed reload didn't undo the work or turn the
  // answer into an error.
  EXPECT_EQ(done["counts"]["agents"], 1);
  std::lock_guard lock(mu);
  // The streamed part is evaluated only when the check fails, and then the list has at least one
  // element, so front() is valid there.
  EXPECT_TRUE(changed.empty()) << changed.front();
}

}  // namespace
}  // namespace corvane::import_test
