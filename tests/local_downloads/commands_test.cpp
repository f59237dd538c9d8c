// The local models page's commands on a data folder opened as the program
// opens it: the listing, a download's events from first to last with its
// failure kept for the listing, refusals, cancel, deletion and unloading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "common/command_answers.hpp"
#include "common/temp_dir.hpp"
#include "common/wait_until.hpp"
#include "i18n/language.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "app/contexts/local_models_context.hpp"
#include "local_models/runtime.hpp"
#include "local_models/jobs.hpp"
#include "local_store/files.hpp"
#include "local_store/model_host.hpp"
#include "platform/secret_store_file.hpp"
#include "platform/shell/fake_shell.hpp"
#include "runtime/runtime.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace lm = local_models;
using njson = nlohmann::json;
using testing::FakeProvider;
using testing::ModelHostFiles;

// Used in two forms: with its leading slash as the request path whose behaviour the fake host
// changes, and without it, through `substr(1)`, as the name under which the file is put there.
constexpr std::string_view kBasePath =
    "/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/ggml-base.bin";

// One program on a temporary data folder, with a fake shell that records the events sent to the
// page. Commands are run by name through `run`; a download goes on in the background after its
// command has answered, so its outcome is read with `final_event`, and `progress` gives the events
// recorded so far. Tests that use a fake host create it before the World, so that the World, and
// with it the runtime, ends first.
class World {
 public:
  // `hub`: the model hub's base address for the program's downloads.
  explicit World(std::string hub = {}) : rt(runtime::RuntimeOptions{2, 2, nullptr}) {
    // Without a hub the variable is removed, so a value from the surrounding environment can't
    // decide where the program connects.
    if (hub.empty()) {
      ::unsetenv("CORVANE_PROVIDER_BASES");
    } else {
      ::setenv("CORVANE_PROVIDER_BASES", njson{{"model_hub", hub}}.dump().c_str(), 1);
    }
    auto file = FileSecretStore::open(dir.path / "secrets");
    EXPECT_TRUE(file.ok());
    AppStateOpenOptions options;
    options.secret_store = std::move(file).value();
    // The address has to be in the environment before this call. It is removed again right after,
    // so it doesn't reach a World opened later in the same process.
    auto opened = app_state_open(dir.path / "data", options);
    ::unsetenv("CORVANE_PROVIDER_BASES");
    // EXPECT, because the fatal ASSERT macros can't be used in a constructor.
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    state = std::move(opened).value();
    ui_language_set(UiLanguage::En);
    // The app gets its state and shell before the runtime is attached. It holds the shell by plain
    // pointer, which works because `shell` is declared before `app` and is destroyed after it.
    app.state = state;
    app.shell = &shell;
    app.events->set_shell(&shell);
    commands::app_runtime_attach(app, rt);
  }
  ~World() {
    // Runs before any member is destroyed, so background work is shut down while the state and the
    // shell it may use still exist.
    rt.shutdown();
    // The language is a setting of the whole process, so it must not stay English for whatever
    // runs next.
    ui_language_set(UiLanguage::Ro);
  }
  // Errors come back as an object with "code" and "message", and a command without a result gives
  // null. Tests can therefore compare success and refusal in the same way.
  njson run(std::string_view name, const njson& args = njson::object()) {
    return testing::command_answer(app, name, args);
  }
  // Reads the shell's recorded events anew at each call and keepsonly the download events, in the
  // order they were sent.
  std::vector<njson> progress() const {
    std::vector<njson> out;
    for (const auto& e : shell.events()) {
      if (e.name == "local:progress") out.push_back(njson::parse(e.payload_json));
    }
    return out;
  }
  // Waits (real time, bounded) for the final event of a download.
  njson final_event(const std::string& id) {
    // Stays null when the wait runs out. Comparing it, or reading a member of it, then fails the
    // caller's check instead of ending the program.
    njson last;
    const bool ended = testing::wait_until([&] {
      for (const njson& p : progress()) {
        const std::string s = p["state"];
        // These three states end a download; "downloading" doesn't. The id is checked too, so the
        // end of another model's download isn't taken for this one.
        if (p["id"] == id && (s == "done" || s == "error" || s == "cancelled")) {
          last = p;
          return true;
        }
      }
      return false;
    });
    // ADD_FAILURE records the failure and goes on, since a function that returns a value can't use
    // ASSERT.
    if (!ended) ADD_FAILURE() << "no final event for " << id;
    return last;
  }
  fs::path models() const { return state->dirs.models; }

  // The order of the members matters, since they are destroyed from last to first: the app goes
  // first, then the state, the shell and the runtime, and the folder they work in goes last.
  testing::TempFolder dir{"corvane-local"};
  runtime::Runtime rt;
  shell::FakeShell shell;
  std::shared_ptr<AppState> state;
  App app;
};

TEST(LocalCatalog, TheCatalogueRowsThenTheFolder) {
  World w;
  njson c = w.run("local_catalog");
  // Fatal, because the next check reads the first row. The imports test relies on the same count:
  // 22 catalogue rows have indexes 0 to 21, so the first import is at 22.
  ASSERT_EQ(c["models"].size(), 22u);
  // The whole object is compared, so a new, renamed or missing member fails here. For a model
  // never downloaded, progress, path and error are null rather than left out.
  EXPECT_EQ(c["models"][0],
            njson::parse(R"({"id":"whisper-large-v3-turbo","kind":"stt","name":"Whisper large-v3-turbo","description":"OpenAI Whisper large-v3-turbo, GGML format (whisper.cpp). Multilingual.","size_bytes":1624555275,"ro_quality":"Supported","speed":"","recommended":true,"status":"remote","progress":null,"path":null,"coming_soon":false,"error":null})"));
  EXPECT_EQ(c["models_dir"], w.models().string());
  EXPECT_EQ(c["used_bytes"], 0);
}

TEST(LocalCatalog, ImportsFollowTheRowsAndARowWithFilesButNoMarkerIsRemote) {
  World w;
  // Built from the state of this World, so the helper functions write to the same models folder
  // that the commands read.
  auto models = lm::local_models_runtime(local_models_context(*w.state));
  lm::Marker m{"import-whisper-x", LocalModelKind::stt, "whisper", "X (imported)", 7, true, std::nullopt};
  // Only the marker is written, with no model file beside it: the marker is what makes the row
  // "on_disk". The line after it sets up the opposite, a model file without a marker, and that row
  // must stay "remote".
  ASSERT_TRUE(lm::ready_marker_write(*models, m));
  testing::write_file(lm::local_model_dir(*models, "whisper-base") / "model.bin", "partial");
  njson c = w.run("local_catalog");
  ASSERT_EQ(c["models"].size(), 23u);
  const njson& last = c["models"][22];
  EXPECT_EQ(last["id"], "import-whisper-x");
  EXPECT_EQ(last["description"], "Imported from a file.");
  EXPECT_EQ(last["status"], "on_disk");
  EXPECT_EQ(last["path"], lm::local_model_dir(*models, "import-whisper-x").string());
  for (const njson& row : c["models"]) {
    if (row["id"] == "whisper-base") EXPECT_EQ(row["status"], "remote");
  }
  // The exact sum isn't pinned, as it would change with the way the marker is written.
  EXPECT_GT(c["used_bytes"].get<std::uint64_t>(), 0u);
}

// A download refused before it starts answers with an error and sends no event, so the page never
// shows a transfer that isn't there. Cancelling a model that isn't being downloaded is no error
// and is just as silent.
TEST(LocalDownload, RefusalsSendNoEvent) {
  World w;
  EXPECT_EQ(w.run("local_download", {{"id", "x"}}),
            (njson{{"code", "not_found"}, {"message", "The model doesn't exist."}}));
  EXPECT_EQ(w.run("local_download", {{"id", "orpheus-3b"}}),
            (njson{{"code", "coming_soon"}, {"message", "Orpheus 3B (no Romanian) is coming soon."}}));
  EXPECT_EQ(w.run("local_cancel", {{"id", "whisper-base"}}), njson(nullptr));
  EXPECT_TRUE(w.progress().empty());
}

TEST(LocalDownload, ABodyEndingShortIsAnErrorTheListingKeepsAndTheNextRunResumes) {
  ModelHostFiles files;
  files.put(std::string(kBasePath.substr(1)), testing::test_bytes(4000, 9));
  // The host has 4000 bytes but ends the body after 1000, so the connection closes before the
  // promised length is reached.
  FakeProvider host(testing::model_host_options(files, {{std::string(kBasePath), {{"end_after", 1000}}}}));
  World w(host.base());
  EXPECT_EQ(w.run("local_download", {{"id", "whisper-base"}}), njson(nullptr));
  // The command has already answered null, which only means the download was started. The listing
  // and the partial file are read after this wait, when the outcome is settled.
  const njson last = w.final_event("whisper-base");
  // The total is the size from the catalogue, not the 4000 bytes of the test file. The first event
  // below carries the same total, while the final error event has 0 bytes and no total and leaves
  // the numbers to its message.
  const std::string message =
      "The download was interrupted (1000 of 147951465 bytes). Try again; it will resume where it left off.";
  EXPECT_EQ(last, (njson{{"id", "whisper-base"}, {"state", "error"}, {"downloaded_bytes", 0},
                         {"total_bytes", nullptr}, {"error", message}}));
  const auto events = w.progress();
  EXPECT_EQ(events.front(), (njson{{"id", "whisper-base"}, {"state", "downloading"}, {"downloaded_bytes", 0},
                                   {"total_bytes", 147951465}, {"error", nullptr}}));
  // The bytes received stay in the .part file, and its length is where the next run starts.
  EXPECT_EQ(fs::file_size(w.models() / "whisper-base" / "model.bin.part"), 1000u);
  // Named: a loop over a part of a temporary would read it after its end.
  const njson catalog = w.run("local_catalog");
  for (const njson& row : catalog["models"]) {
    if (row["id"] != "whisper-base") continue;
    EXPECT_EQ(row["status"], "error");
    EXPECT_EQ(row["error"], message);
  }
  // Again: the old failure goes at once, and the transfer resumes.
  EXPECT_EQ(w.run("local_download", {{"id", "whisper-base"}}), njson(nullptr));
  // The 1000 bytes on disk are offsets 0 to 999, so the resumed request must ask from 1000 on. A
  // request without a range gives null here and doesn't match.
  auto ranges = host.wait_for([](const njson& r) { return r.value("range", njson()) == "bytes=1000-"; });
  EXPECT_TRUE(ranges);
}

TEST(LocalDownload, ASecondStartWhileRunningChangesNothingAndACancelEndsIt) {
  ModelHostFiles files;
  files.put(std::string(kBasePath.substr(1)), testing::test_bytes(4000, 9));
  // After 100 bytes the host is silent for a minute, which leaves time for the second start, the
  // listing and the cancel while the download is still running.
  FakeProvider host(
      testing::model_host_options(files, {{std::string(kBasePath), {{"stall_after", 100}, {"stall_ms", 60000}}}}));
  World w(host.base());
  EXPECT_EQ(w.run("local_download", {{"id", "whisper-base"}}), njson(nullptr));
  // Waits until the request has reached the host. Otherwise the cancel could come before it, and
  // the count of one GET below would depend on timing.
  ASSERT_TRUE(host.wait_for([](const njson& r) { return r.value("method", "") == "GET"; }));
  // Parked on the stall: the second start is the same download.
  EXPECT_EQ(w.run("local_download", {{"id", "whisper-base"}}), njson(nullptr));
  // The table of jobs is shared with the download task and is read under its lock. The lock is
  // held only for this statement, so it is free again before the next command runs.
  if (auto jobs = w.state->local_models.downloads.jobs_mu.lock()) EXPECT_EQ(w.state->local_models.downloads.jobs.size(), 1u);
  const njson catalog = w.run("local_catalog");
  for (const njson& row : catalog["models"]) {
    if (row["id"] == "whisper-base") EXPECT_EQ(row["status"], "downloading");
  }
  EXPECT_EQ(w.run("local_cancel", {{"id", "whisper-base"}}), njson(nullptr));
  // The cancel command answers null at once, and the end of the download arrives as an event. A
  // cancel isn't a failure, so nothing is kept for the listing, as the next check shows.
  EXPECT_EQ(w.final_event("whisper-base")["state"], "cancelled");
  EXPECT_TRUE(w.state->local_models.downloads.errors.empty());
  // One request and one end: nothing was started twice.
  const auto requests = host.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const njson& r) { return r.value("method", "") == "GET"; }),
            1);
  const auto events = w.progress();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const njson& e) { return e["state"] != "downloading"; }),
            1);
}

TEST(LocalDelete, AnImportGoesWithItsFolderAndUnknownIdsAreNotFound) {
  World w;
  auto models = lm::local_models_runtime(local_models_context(*w.state));
  lm::Marker m{"import-whisper-x", LocalModelKind::stt, "whisper", "X (imported)", 7, true, std::nullopt};
  ASSERT_TRUE(lm::ready_marker_write(*models, m));
  // Unloading an import that isn't in use succeeds and sends no event; the count of one event
  // below belongs to the deletion alone.
  EXPECT_EQ(w.run("local_unload", {{"id", "import-whisper-x"}}), njson(nullptr));
  EXPECT_EQ(w.run("local_delete", {{"id", "import-whisper-x"}}), njson(nullptr));
  EXPECT_FALSE(fs::exists(lm::local_model_dir(*models, "import-whisper-x")));
  ASSERT_EQ(w.progress().size(), 1u);
  // A deletion tells the page about itself with a "cancelled" event with zero bytes, though no
  // download was running.
  EXPECT_EQ(w.progress()[0], (njson{{"id", "import-whisper-x"}, {"state", "cancelled"}, {"downloaded_bytes", 0},
                                    {"total_bytes", nullptr}, {"error", nullptr}}));
  const njson missing{{"code", "not_found"}, {"message", "The model doesn't exist."}};
  EXPECT_EQ(w.run("local_delete", {{"id", "import-whisper-x"}}), missing);
  // An id also names a folder, so ".." would mean the parent of the models folder. It must be
  // turned down like any unknown id.
  EXPECT_EQ(w.run("local_delete", {{"id", ".."}}), missing);
  EXPECT_EQ(w.run("local_unload", {{"id", "ollama:qwen3.5:4b"}}), missing);
  // A catalogue id that isn't on disk can't be unloaded, yet deleting the same id succeeds, as the
  // last deletion test of this group shows.
  EXPECT_EQ(w.run("local_unload", {{"id", "whisper-base"}}), missing);
}

// The folder is first made as a normal import and then replaced by a link of the same name, so its
// marker can still be read through the link. Only the place it leads to is different, and that has
// to be enough for the refusal.
TEST(LocalDelete, AFolderLinkedOutsideTheModelsFolderIsNotFollowed) {
  World w;
  testing::TempFolder outside;
  auto models = lm::local_models_runtime(local_models_context(*w.state));
  lm::Marker m{"import-whisper-out", LocalModelKind::stt, "whisper", "Out", 1, true, std::nullopt};
  ASSERT_TRUE(lm::ready_marker_write(*models, m));
  // `rename` moves the folder only within one file system, so both temporary folders have to be on
  // the same one.
  fs::rename(lm::local_model_dir(*models, m.id), outside.path / "real");
  fs::create_directory_symlink(outside.path / "real", lm::local_model_dir(*models, m.id));
  EXPECT_EQ(w.run("local_delete", {{"id", m.id}})["code"], "not_found");
  // The marker in the outside folder must still be there: a refusal that came after the files were
  // removed would also answer "not_found".
  EXPECT_TRUE(fs::exists(outside.path / "real" / ".ready.json"));
}

// Deleting is about the result, no files left, so having nothing to remove counts as success. The
// event is sent all the same.
TEST(LocalDelete, ACatalogueModelNeverDownloadedIsDeletedWithoutError) {
  World w;
  EXPECT_EQ(w.run("local_delete", {{"id", "whisper-base"}}), njson(nullptr));
  ASSERT_EQ(w.progress().size(), 1u);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// ------------------------------------------------------------ imports

// A fixture maker of tests/fixtures/local_models run with its arguments.
void make_fixture(const std::string& script, const std::string& args) {
  // `args` goes into the shell command as it is, so callers put quotes around paths, which may
  // hold spaces. Only the normal output is dropped; what the script writes as errors stays visible
  // in the test log.
  const std::string cmd = std::string("/usr/bin/python3 '") + CORVANE_LOCAL_FIXTURES + "/" + script + "' " + args + " >/dev/null";
  // ASSERT leaves only this helper. The test that called it goes on and fails at its next use of
  // the missing file.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Answers with the new model's row, or with the error's code and message if the file was refused.
njson import_of(World& w, const fs::path& p) { return w.run("local_import_file", {{"path", p.string()}}); }

TEST(LocalImport, WhisperFilesAreCheckedCopiedAndNamed) {
  World w;
  // Has to follow the World, whose constructor sets English. The name and the description below
  // are then the Romanian ones.
  ui_language_set(UiLanguage::Ro);
  testing::TempFolder picked;
  make_fixture("make_tiny_whisper.py", "'" + (picked.path / "Large V3.BIN").string() + "'");
  const std::string model = testing::read_file(picked.path / "Large V3.BIN");
  njson first = import_of(w, picked.path / "Large V3.BIN");
  // The id is made from the file name: "Large V3.BIN" loses its extension, which is accepted in
  // capitals, and becomes lower case with "_" for the space. The displayed name keeps the original
  // spelling.
  EXPECT_EQ(first["id"], "import-whisper-large_v3");
  EXPECT_EQ(first["name"], "Large V3 (importat)");
  EXPECT_EQ(first["description"], "Importat din fișier.");
  EXPECT_EQ(first["status"], "on_disk");
  EXPECT_EQ(first["size_bytes"], model.size());
  EXPECT_EQ(testing::read_file(w.models() / "import-whisper-large_v3" / "model.bin"), model);
  auto marker = lm::ready_marker_read(w.models() / "import-whisper-large_v3");
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->imported);
  EXPECT_EQ(marker->engine, "whisper");
  // The same file again doesn't replace the first import; the new folder gets the next free
  // number, here "-2".
  EXPECT_EQ(import_of(w, picked.path / "Large V3.BIN")["id"], "import-whisper-large_v3-2");
  EXPECT_TRUE(w.progress().empty());

  // The right magic over damaged contents: refused by the trial load, the
  // folder gone.
  testing::write_file(picked.path / "damaged.bin", "lmgg" + std::string(100, 'w'));
  njson damaged = import_of(w, picked.path / "damaged.bin");
  EXPECT_EQ(damaged["code"], "provider");
  // Only the start of the message is compared, since the text after the colon gives the cause and
  // isn't fixed by this test.
  EXPECT_TRUE(damaged["message"].get<std::string>().starts_with(
      "Modelul Whisper nu a putut fi încărcat (fișier deteriorat sau incompatibil): "))
      << damaged;
  EXPECT_FALSE(fs::exists(w.models() / "import-whisper-damaged"));
}

// Files refused for their name, kind or first bytes. The names alone don't decide: "gguf.bin" has
// an accepted extension but the wrong contents, "tiny.bin" has three bytes and is too short for
// the check, and "voice.onnx" lacks its neighbour. "missing.bin" is never created, so it gives
// not_found where the others give invalid_input.
TEST(LocalImport, RefusedFiles) {
  World w;
  testing::TempFolder picked;
  testing::write_file(picked.path / "tiny.bin", "lmg");
  testing::write_file(picked.path / "gguf.bin", "GGUF" + std::string(100, 'x'));
  testing::write_file(picked.path / "model.safetensors", "x");
  testing::write_file(picked.path / "notes.txt", "x");
  testing::write_file(picked.path / "voice.onnx", std::string(2000, 'v'));
  fs::create_directories(picked.path / "folder.bin");
  struct Case {
    std::string file;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tiny.bin", "invalid_input", "The file is too small for a Whisper model."},
      {"gguf.bin", "invalid_input", "The .bin file isn't a Whisper model in GGML format (whisper.cpp)."},
      {"model.safetensors", "invalid_input",
       ".safetensors files can't be imported directly. For document search, download “Multilingual E5 small” from "
       "the catalog."},
      {"notes.txt", "invalid_input",
       "Unsupported file type. We accept Whisper GGML (.bin), Piper voices (.onnx + .onnx.json) and GGUF LLMs (.gguf, "
       "via Ollama)."},
      {"voice.onnx", "invalid_input", "The configuration file “voice.onnx.json” must sit next to the Piper voice."},
      {"folder.bin", "invalid_input", "Choose a file, not a folder."},
      {"missing.bin", "not_found", "The chosen file doesn't exist."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(import_of(w, picked.path / c.file), (njson{{"code", c.code}, {"message", c.message}})) << c.file;
  }
  // A refusal must leave nothing behind; whether the models folder itself was made doesn't matter.
  EXPECT_TRUE(!fs::exists(w.models()) || fs::is_empty(w.models()));
}

constexpr std::string_view kVoiceJson = testing::kTinyVoiceJson;

// The shared espeak-ng data as a voice download leaves it: Debian's own.
void espeak_ready(const fs::path& models) {
  // The data is in one of two places depending on how the system packages it, and the file
  // "phontab" tells whether the first one is there.
  fs::path data = "/usr/lib/x86_64-linux-gnu/espeak-ng-data";
  if (!fs::exists(data / "phontab")) data = "/usr/share/espeak-ng-data";
  // The shared folder must exist before the link can be made in it. The link saves copying the
  // data, and the ready file beside it marks the data as complete.
  fs::create_directories(models / "_shared");
  fs::create_directory_symlink(data, models / "_shared" / "espeak-ng-data");
  testing::write_file(models / "_shared" / ".espeak-ready", "ok");
}

TEST(LocalImport, PiperVoicesArePreparedAndAFailedOneLeavesNoFolder) {
  World w;
  espeak_ready(w.models());
  testing::TempFolder picked;
  make_fixture("make_tiny_piper.py", "'" + (picked.path / "made").string() + "'");
  // The maker's file names are changed to a pair that belongs together: the configuration is
  // looked for under the voice's full name plus ".json".
  fs::rename(picked.path / "made" / "model.onnx", picked.path / "ro_RO-x.onnx");
  fs::rename(picked.path / "made" / "voice.onnx.json", picked.path / "ro_RO-x.onnx.json");
  njson voice = import_of(w, picked.path / "ro_RO-x.onnx");
  EXPECT_EQ(voice["id"], "import-piper-ro_ro-x");
  EXPECT_EQ(voice["kind"], "tts");
  EXPECT_EQ(voice["name"], "ro_RO-x (imported)");
  const fs::path folder = w.models() / "import-piper-ro_ro-x";
  EXPECT_TRUE(fs::exists(folder / "voice.onnx"));
  EXPECT_TRUE(fs::exists(folder / "tokens.txt"));
  // The voice is stored as voice.onnx, so a leftover model.onnx would be a second copy or an
  // unfinished step.
  EXPECT_FALSE(fs::exists(folder / "model.onnx"));
  EXPECT_EQ(lm::ready_marker_read(folder)->language, "ro-RO");

  // Bytes the speech runtime can't load: the trial load in its own process
  // refuses them before the voice counts.
  testing::write_file(picked.path / "broken.onnx", std::string(2000, 'v'));
  // The configuration is a good one, so the refusal can only come from the model's bytes.
  testing::write_file(picked.path / "broken.onnx.json", std::string(kVoiceJson));
  EXPECT_EQ(import_of(w, picked.path / "broken.onnx"),
            (njson{{"code", "provider"},
                   {"message",
                    "The Piper voice couldn't be loaded (missing or damaged files). Download it again from Local "
                    "models."}}));
  EXPECT_FALSE(fs::exists(w.models() / "import-piper-broken"));

  testing::write_file(picked.path / "small.onnx", "tiny");
  testing::write_file(picked.path / "small.onnx.json", std::string(kVoiceJson));
  // Four bytes are turned down as invalid input, while the 2000 bytes above got as far as the
  // trial load and gave a provider error. Neither leaves a folder.
  njson failed = import_of(w, picked.path / "small.onnx");
  EXPECT_EQ(failed["code"], "invalid_input");
  EXPECT_FALSE(fs::exists(w.models() / "import-piper-small"));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

constexpr auto sha256_of = testing::sha256_of;

// A GGUF file goes to the server as a blob (unless it has it) and a model.
TEST(LocalImport, AGgufFileBecomesAServerModel) {
  const std::string gguf = "GGUF" + std::string(9000, 'g');
  const std::string digest = "sha256:" + sha256_of(gguf);
  // Runs once with a server that lacks the blob and once with one that has it. The HEAD request
  // decides: after 404 the file is uploaded, after 200 that step is skipped, and the create
  // request follows in both cases.
  for (const bool held : {false, true}) {
    njson routes = njson::array({
        njson{{"method", "GET"}, {"path", "/api/version"}, {"json", {{"version", "0.9.0"}}}},
        njson{{"method", "HEAD"}, {"path", "/api/blobs/" + digest}, {"status", held ? 200 : 404}},
        njson{{"method", "POST"}, {"path", "/api/blobs/" + digest}, {"status", 201}},
        njson{{"method", "POST"}, {"path", "/api/create"}, {"json", {{"status", "success"}}}},
    });
    FakeProvider ollama({.routes = routes});
    World w;
    // The setting holds the address ending in /v1, yet the routes above are under /api, so the
    // program has to drop that ending. An answer without an error has no "code", which reads as
    // null here.
    EXPECT_EQ(w.run("settings_update", {{"patch", {{"local_llm_endpoint", ollama.base() + "/v1"}}}})["code"], nullptr);
    testing::TempFolder picked;
    testing::write_file(picked.path / "Llama-3.2-3B.Q4_K_M.gguf", gguf);
    njson m = import_of(w, picked.path / "Llama-3.2-3B.Q4_K_M.gguf");
    // "Llama-3.2-3B.Q4_K_M" becomes "llama-3-2-3b-q4_k_m": lower case, dots turned into hyphens,
    // underscores kept. The row adds the tag ":latest" and the prefix "ollama:", while the create
    // request further down uses the bare name. The path is null because the server, not the models
    // folder, holds the file.
    EXPECT_EQ(m, (njson{{"id", "ollama:llama-3-2-3b-q4_k_m:latest"}, {"kind", "llm"}, {"name", "llama-3-2-3b-q4_k_m:latest"},
                        {"description", "Imported into Ollama from a GGUF file."}, {"size_bytes", gguf.size()},
                        {"ro_quality", ""}, {"speed", ""}, {"recommended", false}, {"status", "on_disk"},
                        {"progress", nullptr}, {"path", nullptr}, {"coming_soon", false}, {"error", nullptr}}));
    std::vector<std::string> seen;
    njson create;
    for (const njson& r : ollama.requests()) {
      // The version is only asked to see whether the server is there; how often that happens isn't
      // part of this test.
      if (r["path"] == "/api/version") continue;
      seen.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
      if (r["path"] == "/api/create") create = r["json"];
      if (r["method"] == "POST" && r["path"] != "/api/create") {
        // The upload states its full length in advance and carries the file unchanged, 4 + 9000 =
        // 9004 bytes.
        EXPECT_EQ(r["headers"]["content-length"], std::to_string(gguf.size()));
        EXPECT_EQ(r["body"], gguf);
      }
    }
    std::vector<std::string> want = {"HEAD /api/blobs/" + digest};
    if (!held) want.push_back("POST /api/blobs/" + digest);
    want.push_back("POST /api/create");
    EXPECT_EQ(seen, want) << held;
    // The file keeps its original name here and is tied to the uploaded blob by its digest. With
    // "stream" false the server gives one answer instead of a series of progress lines.
    EXPECT_EQ(create, (njson{{"model", "llama-3-2-3b-q4_k_m"},
                             {"files", {{"Llama-3.2-3B.Q4_K_M.gguf", digest}}},
                             {"stream", false}}));
  }
}

// The server answers the create request with status 200 and an "error" member, so the status alone
// can't be taken as success. The blob is reported as present, which keeps the upload out of this
// test.
TEST(LocalImport, TheServersRefusalOfTheModelIsItsText) {
  const std::string gguf = "GGUF" + std::string(100, 'g');
  const std::string digest = "sha256:" + sha256_of(gguf);
  FakeProvider ollama({.routes = njson::array({
                           njson{{"method", "GET"}, {"path", "/api/version"}, {"json", {{"version", "0.9.0"}}}},
                           njson{{"method", "HEAD"}, {"path", "/api/blobs/" + digest}, {"status", 200}},
                           njson{{"method", "POST"}, {"path", "/api/create"}, {"json", {{"error", "unknown type"}}}},
                       })});
  World w;
  w.run("settings_update", {{"patch", {{"local_llm_endpoint", ollama.base()}}}});
  testing::TempFolder picked;
  testing::write_file(picked.path / "m.gguf", gguf);
  EXPECT_EQ(import_of(w, picked.path / "m.gguf"),
            (njson{{"code", "provider"}, {"message", "Ollama couldn't import the model: unknown type"}}));
}

TEST(LocalDelete, AServerModelIsDeletedThroughTheServer) {
  // 404 counts as success like 200, because the model is gone either way. With 500 it may still
  // exist, so the command fails and no event tells the page it was removed.
  for (const int status : {200, 404, 500}) {
    FakeProvider ollama({.routes = njson::array({
        njson{{"method", "GET"}, {"path", "/api/version"}, {"json", {{"version", "0.9.0"}}}},
        njson{{"method", "DELETE"}, {"path", "/api/delete"}, {"status", status}}})});
    World w;
    // The endpoint is given with a slash after /v1 this time; the requests must still reach the
    // same /api paths.
    w.run("settings_update", {{"patch", {{"local_llm_endpoint", ollama.base() + "/v1/"}}}});
    njson answer = w.run("local_delete", {{"id", "ollama:llama3:latest"}});
    if (status == 500) {
      EXPECT_EQ(answer["code"], "provider_unavailable");
      EXPECT_TRUE(w.progress().empty());
    } else {
      EXPECT_EQ(answer, njson(nullptr)) << status;
      EXPECT_EQ(w.progress().size(), 1u);
    }
    auto reqs = ollama.requests();
    // Exactly the version check and then the deletion. It is fatal because the second request is
    // read next.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1]["method"], "DELETE");
    // Only the "ollama:" prefix is taken off the id; the colon before the tag belongs to the
    // model's name and has to stay.
    EXPECT_EQ(reqs[1]["json"], (njson{{"model", "llama3:latest"}}));
  }
}

}  // namespace
}  // namespace corvane
