// One model download from start to ready marker against
// tests/peers/model_host.py, with a tiny model per engine: what each engine
// leaves in its folder, what a prepared folder or ready shared data saves,
// the reports, refusals and cancels.
#include <gtest/gtest.h>

#include <mutex>

#include "common/temp_dir.hpp"
#include "common/wait_until.hpp"
#include "i18n/language.hpp"
#include "local_models/jobs.hpp"
#include "local_models/orchestrate.hpp"
#include "local_models/runtime.hpp"
#include "local_store/archives.hpp"
#include "local_store/files.hpp"
#include "local_store/model_host.hpp"

namespace corvane::local_models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeProvider;
using testing::ModelHostFiles;
using testing::TempFolder;
using testing::model_host_options;
using testing::test_bytes;
constexpr auto read = testing::read_file;
constexpr auto write = testing::write_file;

constexpr auto hex_of = testing::sha256_of;
constexpr std::string_view kVoiceJson = testing::kTinyVoiceJson;

// One call of the progress callback. The defaulted comparison lets a test check state, count and
// total together, and an absent total differs from a total of 0.
struct Report {
  LocalProgressState state;
  std::uint64_t done;
  std::optional<std::uint64_t> total;
  bool operator==(const Report&) const = default;
};

// Files served by the host, a models folder, and the reports of the
// downloads run there.
struct World {
  // Filled before start(), which builds the host from it.
  ModelHostFiles files;
  // Null until start() has run. run(), request() and gets() all dereference it, so start() comes
  // first in each test.
  std::unique_ptr<FakeProvider> host;
  // Declared before mu and reports, so it is destroyed after them. A spawned job writes to both
  // through its callback and must therefore be waited for before the world goes out of scope.
  runtime::Runtime rt{runtime::RuntimeOptions{2, 2, nullptr}};
  TempFolder data{"local-dl"};
  std::shared_ptr<LocalModelsRuntime> lm;
  std::mutex mu;
  std::vector<Report> reports;

  // The rules are keyed by request path, for example {"/m.bin", {{"stall_after", 50000},
  // {"stall_ms", 60000}}}. The host must exist before the local runtime is made, because its base
  // address replaces the model hub's; that is how rows with hub files end up here. The models
  // folder is only named, not created, and the refusal test relies on that.
  void start(json rules = json::object()) {
    host = std::make_unique<FakeProvider>(model_host_options(files, std::move(rules)));
    lm = local_models_runtime_new(data.path / "models", nullptr, provider_http_client_new(),
                                  BaseOverrides{{std::string(kModelHubBaseKey), host->base()}});
  }
  fs::path folder(std::string_view id) const { return local_model_dir(*lm, id); }
  fs::path shared() const { return lm->models_dir() / kSharedFolder; }

  // Size and hash are computed from espeak_zip at the moment of the call, so the archive has to be
  // in place before a request is built. Unlike a hub file, this item carries its full address.
  DownloadItem espeak_item() const {
    return DownloadItem{std::uint64_t(espeak_zip.size()), host->base() + "/espeak.zip",
                        shared() / "espeak-ng-data.zip", hex_of(espeak_zip)};
  }
  // The shared archive goes into every request, whatever the engine. The Supertonic test, which
  // sees no request at all, shows that naming it here does not cause a fetch.
  ModelDownloadRequest request(const CatalogEntry& row, runtime::CancelToken cancel = {}) {
    ModelDownloadRequest r;
    r.row = row;
    r.espeak_archive = espeak_item();
    r.cancel = std::move(cancel);
    // Runs while a spawned job is in progress, so it takes mu. It also captures this, which ties
    // the request to the life of the world.
    r.progress = [this](LocalProgressState s, std::uint64_t done, std::optional<std::uint64_t> total) {
      std::lock_guard l(mu);
      reports.push_back({s, done, total});
    };
    return r;
  }
  // Blocks until the download has ended, which is why tests using it read reports afterwards
  // without the lock.
  Status run(const CatalogEntry& row, runtime::CancelToken cancel = {}) {
    return rt.block_on(local_model_download(rt, lm, request(row, std::move(cancel))));
  }
  // GET requests of one path.
  int gets(std::string_view path) const {
    // Adds 1 when both method and path match. The path is compared whole, so "/v/ro.onnx" does not
    // count requests for "/v/ro.onnx.json".
    int n = 0;
    for (const json& r : host->requests()) n += r.value("method", "") == "GET" && r.value("path", "") == path;
    return n;
  }

  // Filled by PiperWorld before any request is made; the other engines' tests leave it empty.
  std::string espeak_zip;
};

// The declared size is taken from the bytes passed in, so changing the served content later would
// make row and host disagree. The path has no leading slash, while gets() expects one: "v/ro.onnx"
// is requested as "/v/ro.onnx".
CatalogFile hub_file(std::string_view name, std::string_view path, const std::string& bytes,
                     std::optional<std::string_view> sha = std::nullopt) {
  return CatalogFile{name, FileSource::hub, path, bytes.size(), sha};
}

// The four texts differ so that a test can tell which language was used: "Nume" appears in the
// marker under Romanian and "Name" in the refusal under English.
CatalogEntry row_of(std::string_view id, ModelEngine engine, LocalModelKind kind, std::vector<CatalogFile> files) {
  CatalogEntry e;
  e.id = id;
  e.name = i18n::Text{"t", {"Nume", "Name", "Nome", "Nombre"}};
  e.engine = engine;
  e.kind = kind;
  e.files = std::move(files);
  return e;
}

// ------------------------------------------------------------ whisper

TEST(ModelDownload, WhisperFetchesTheFileAndWritesItsMarkerLast) {
  World w;
  const std::string model = test_bytes(300000, 3);
  const std::string sha = hex_of(model);
  w.files.put("o/w/resolve/main/ggml-t.bin", model);
  w.start();
  const CatalogEntry row =
      row_of("t-whisper", ModelEngine::whisper, LocalModelKind::stt, {hub_file("model.bin", "o/w/resolve/main/ggml-t.bin", model, sha)});
  ASSERT_TRUE(w.run(row));
  EXPECT_EQ(read(w.folder("t-whisper") / "model.bin"), model);
  auto marker = ready_marker_read(w.folder("t-whisper"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->id, "t-whisper");
  EXPECT_EQ(marker->engine, "whisper");
  EXPECT_EQ(marker->kind, LocalModelKind::stt);
  EXPECT_EQ(marker->name, "Nume");
  EXPECT_FALSE(marker->imported);
  EXPECT_EQ(marker->language, std::nullopt);
  EXPECT_EQ(marker->size_bytes, model.size());  // the marker is written after the size is taken
  ASSERT_FALSE(w.reports.empty());
  // The first report comes before any byte is counted and already knows the total, here 300000.
  EXPECT_EQ(w.reports.front(), (Report{LocalProgressState::downloading, 0, model.size()}));
  // The file's own check, then the closing report of the transfer.
  EXPECT_EQ(w.reports.back(), (Report{LocalProgressState::verifying, model.size(), model.size()}));
  EXPECT_EQ(w.reports[w.reports.size() - 2].state, LocalProgressState::verifying);
}

TEST(ModelDownload, ACancelStopsTheTransferAndKeepsItsBytes) {
  World w;
  const std::string model = test_bytes(200000, 4);
  w.files.put("m.bin", model);
  // The host sends 50000 of the 200000 bytes and then goes quiet for a minute, so the cancel ends
  // the job rather than a finished transfer.
  w.start({{"/m.bin", {{"stall_after", 50000}, {"stall_ms", 60000}}}});
  const CatalogEntry row = row_of("t-cancel", ModelEngine::whisper, LocalModelKind::stt, {hub_file("model.bin", "m.bin", model)});
  runtime::CancelToken cancel;
  auto job = w.rt.spawn(local_model_download(w.rt, w.lm, w.request(row, cancel)));
  // An unfinished transfer lives under the final name plus ".part", so model.bin never appears
  // half written.
  const fs::path part = w.folder("t-cancel") / "model.bin.part";
  testing::wait_until([&] {
    // The job is still adding reports from the runtime's side, so this read needs the lock.
    // Waiting for 50000 means that everything the host sends before its stall has been counted,
    // which makes the exact file size below predictable.
    std::lock_guard l(w.mu);
    return !w.reports.empty() && w.reports.back().done >= 50000;
  });
  cancel.cancel();
  Status s = job.wait();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::cancelled);
  EXPECT_EQ(fs::file_size(part), 50000u);
  EXPECT_FALSE(ready_marker_read(w.folder("t-cancel")));
}

TEST(ModelDownload, AComingSoonRowIsRefusedAndNothingWritten) {
  // The message is built in the current interface language, so it is switched before the run. It
  // goes back to Romanian before the first assertion, because a failing ASSERT returns at once and
  // would leave English on for later tests.
  ui_language_set(UiLanguage::En);
  World w;
  w.start();
  CatalogEntry row = row_of("t-soon", ModelEngine::none, LocalModelKind::tts, {});
  row.coming_soon = true;
  Status s = w.run(row);
  ui_language_set(UiLanguage::Ro);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::coming_soon);
  EXPECT_EQ(s.error().message, "Name is coming soon.");
  // The refusal comes before any folder is made: even the models root is absent.
  EXPECT_FALSE(fs::exists(w.lm->models_dir()));
}

// ------------------------------------------------------------ piper

struct PiperWorld : World {
  // 4096 bytes is above the 1024 that preparing a voice demands. The content need not be a real
  // network.
  std::string voice = test_bytes(4096, 5);
  PiperWorld() {
    TempFolder tmp;
    // The zip helper writes to disk, so the archive is built in a temporary folder and read back
    // as bytes for the host and for espeak_item().
    testing::make_zip(tmp.path / "e.zip", {{"espeak-ng-data/phontab", "P"}, {"espeak-ng-data/phondata", "D"}});
    espeak_zip = read(tmp.path / "e.zip");
    files.put("espeak.zip", espeak_zip);
    files.put("v/ro.onnx", voice);
    files.put("v/ro.onnx.json", std::string(kVoiceJson));
    files.put("v/en.onnx", voice);
    files.put("v/en.onnx.json", std::string(kVoiceJson));
  }
  // Each call stores two more paths, even for a language already used. The references are taken
  // only after both are added. The network arrives as model.onnx, and preparation leaves it as
  // voice.onnx.
  CatalogEntry row(std::string_view id, std::string_view lang) {
    paths.push_back("v/" + std::string(lang) + ".onnx");
    paths.push_back("v/" + std::string(lang) + ".onnx.json");
    const std::string& onnx = paths[paths.size() - 2];
    const std::string& json_path = paths.back();
    return row_of(id, ModelEngine::piper, LocalModelKind::tts,
                  {hub_file("model.onnx", onnx, voice), hub_file("voice.onnx.json", json_path, std::string(kVoiceJson))});
  }
  // Adding at the end of a deque leaves references to its earlier strings valid, so making the row
  // for a second voice does not disturb what the first one was given.
  std::deque<std::string> paths;
};

// Directory order is unspecified, hence the sort. Names with a leading dot come first, which is
// the order the expected lists use.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ModelDownload, PiperUnpacksTheSharedDataThenPreparesTheVoice) {
  PiperWorld w;
  w.start();
  ASSERT_TRUE(w.run(w.row("t-ro", "ro")));
  // model.onnx is missing from the list because preparation replaced it with voice.onnx and
  // tokens.txt.
  EXPECT_EQ(names_in(w.folder("t-ro")),
            (std::vector<std::string>{".ready.json", "tokens.txt", "voice.onnx", "voice.onnx.json"}));
  EXPECT_EQ(ready_marker_read(w.folder("t-ro"))->language, "ro-RO");
  EXPECT_EQ(names_in(w.shared()), (std::vector<std::string>{".espeak-ready", "espeak-ng-data"}));
  EXPECT_EQ(read(w.shared() / "espeak-ng-data" / "phontab"), "P");
  // The plan's total holds the archive; the closing report says so.
  const std::uint64_t sum = w.voice.size() + kVoiceJson.size() + w.espeak_zip.size();
  EXPECT_EQ(w.reports.back(), (Report{LocalProgressState::verifying, sum, sum}));

  // A second voice finds the data ready and does not fetch it again.
  ASSERT_TRUE(w.run(w.row("t-en", "en")));
  EXPECT_EQ(w.gets("/espeak.zip"), 1);
  EXPECT_TRUE(ready_marker_read(w.folder("t-en")));
}

TEST(ModelDownload, APreparedPiperFolderFetchesOnlyItsConfiguration) {
  PiperWorld w;
  w.start();
  ASSERT_TRUE(w.run(w.row("t-ro", "ro")));
  // Without its marker the folder no longer counts as ready, so the second run goes through the
  // whole download path while the prepared files are still there.
  fs::remove(w.folder("t-ro") / ".ready.json");
  const std::string prepared = read(w.folder("t-ro") / "voice.onnx");
  ASSERT_TRUE(w.run(w.row("t-ro", "ro")));
  // The 1 is the first run's request. voice.onnx stands in for the absent model.onnx, so the
  // network is not fetched again.
  EXPECT_EQ(w.gets("/v/ro.onnx"), 1);
  EXPECT_EQ(w.gets("/v/ro.onnx.json"), 1);  // present with its size: kept without a request
  EXPECT_EQ(read(w.folder("t-ro") / "voice.onnx"), prepared);
  EXPECT_EQ(ready_marker_read(w.folder("t-ro"))->language, "ro-RO");
}

TEST(ModelDownload, TwoVoicesAtOnceFetchAndUnpackTheSharedDataOnce) {
  PiperWorld w;
  // Pausing 200 ms after 10 bytes keeps the first fetch of the archive open, so the second job
  // needs the shared data while it is still on its way.
  w.start({{"/espeak.zip", {{"stall_after", 10}, {"stall_ms", 200}}}});
  // Both rows are made before either job starts, so w.paths does not change while they run.
  const CatalogEntry ro = w.row("t-ro", "ro");
  const CatalogEntry en = w.row("t-en", "en");
  auto a = w.rt.spawn(local_model_download(w.rt, w.lm, w.request(ro)));
  auto b = w.rt.spawn(local_model_download(w.rt, w.lm, w.request(en)));
  // Both jobs are waited for before anything is asserted; otherwise a failure of the first would
  // end the test and destroy the world under the second.
  Status sa = a.wait();
  Status sb = b.wait();
  ASSERT_TRUE(sa) << sa.error().text();
  ASSERT_TRUE(sb) << sb.error().text();
  EXPECT_EQ(w.gets("/espeak.zip"), 1);
  EXPECT_TRUE(espeak_data_ready(*w.lm));
  EXPECT_FALSE(fs::exists(w.shared() / "espeak-ng-data.zip"));
}

TEST(ModelDownload, AFailedPreparationLeavesNoMarker) {
  PiperWorld w;
  // Changed before row() is called, which records the size: the 4 bytes then match the row, the
  // transfer succeeds and the failure comes from preparation.
  w.voice = "tiny";  // under the 1024 bytes a network needs
  w.files.put("v/ro.onnx", w.voice);
  w.start();
  Status s = w.run(w.row("t-ro", "ro"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::invalid_input);
  // The fetched network stays in place after the failure.
  EXPECT_TRUE(fs::exists(w.folder("t-ro") / "model.onnx"));
  EXPECT_FALSE(ready_marker_read(w.folder("t-ro")));
  EXPECT_TRUE(espeak_data_ready(*w.lm));  // the shared data went first
}

// ------------------------------------------------------------ kokoro, supertonic

std::string tar_bz2(const std::vector<testing::TarMember>& members) {
  TempFolder tmp;
  testing::make_tar_bz2(tmp.path / "a.tar.bz2", members);
  return read(tmp.path / "a.tar.bz2");
}

// All entries sit under a top folder "k/", which unpacking strips: "k/voices.bin" ends up as
// voices.bin directly in the model's folder. One letter per file is enough for the run to succeed.
std::vector<testing::TarMember> kokoro_members() {
  return {{"k/model.onnx", "M"},
          {"k/voices.bin", "V"},
          {"k/tokens.txt", "T"},
          {"k/lexicon-us-en.txt", "L"},
          {"k/espeak-ng-data/phontab", "p"},
          {"k/espeak-ng-data/phonindex", "p"},
          {"k/espeak-ng-data/phondata", "p"},
          {"k/espeak-ng-data/intonations", "p"}};
}

TEST(ModelDownload, KokoroUnpacksItsArchiveAndDropsIt) {
  World w;
  const std::string archive = tar_bz2(kokoro_members());
  w.files.put("k.tar.bz2", archive);
  w.start();
  const CatalogEntry row =
      row_of("t-kokoro", ModelEngine::kokoro, LocalModelKind::tts, {hub_file("model.tar.bz2", "k.tar.bz2", archive)});
  ASSERT_TRUE(w.run(row));
  // The archive is removed once it has been unpacked, so the folder does not hold the model twice.
  EXPECT_FALSE(fs::exists(w.folder("t-kokoro") / "model.tar.bz2"));
  EXPECT_EQ(read(w.folder("t-kokoro") / "voices.bin"), "V");
  auto marker = ready_marker_read(w.folder("t-kokoro"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->language, "en-US");
  EXPECT_EQ(marker->engine, "kokoro");
}

TEST(ModelDownload, AFailedUnpackKeepsTheArchiveAndWritesNoMarker) {
  World w;
  // The row declares this text's own size and no hash, so the transfer passes and only the
  // unpacking can fail.
  const std::string junk = "not an archive";
  w.files.put("k.tar.bz2", junk);
  w.start();
  const CatalogEntry row =
      row_of("t-kokoro", ModelEngine::kokoro, LocalModelKind::tts, {hub_file("model.tar.bz2", "k.tar.bz2", junk)});
  Status s = w.run(row);
  ASSERT_FALSE(s);
  EXPECT_EQ(read(w.folder("t-kokoro") / "model.tar.bz2"), junk);
  EXPECT_FALSE(ready_marker_read(w.folder("t-kokoro")));
}

TEST(ModelDownload, AnUnpackedSupertonicFolderFetchesNothing) {
  World w;
  w.start();
  // Not put on the host. The row needs it only for a size, and a request for it would show up in
  // the check below.
  const std::string archive = "never fetched";
  const CatalogEntry row = row_of("t-st", ModelEngine::supertonic, LocalModelKind::tts,
                                  {hub_file("model.tar.bz2", "s.tar.bz2", archive)});
  // With these seven files present the folder counts as unpacked, and the archive in the row is
  // skipped.
  for (const char* f : {"duration_predictor.int8.onnx", "text_encoder.int8.onnx", "vector_estimator.int8.onnx",
                        "vocoder.int8.onnx", "tts.json", "unicode_indexer.bin", "voice.bin"}) {
    write(w.folder("t-st") / f, "x");
  }
  ASSERT_TRUE(w.run(row));
  EXPECT_TRUE(w.host->requests().empty());
  EXPECT_EQ(ready_marker_read(w.folder("t-st"))->language, "ro-RO");
  // With nothing left to fetch the total is 0, not the archive's size, and the closing report is
  // still sent.
  EXPECT_EQ(w.reports.back(), (Report{LocalProgressState::verifying, 0, 0}));
}

TEST(ModelDownload, SupertonicWithoutArchiveOrFilesIsAnIoError) {
  ui_language_set(UiLanguage::En);
  World w;
  w.start();
  // A row without files has nothing to download, so the error comes from the check for the
  // unpacked files afterwards.
  const CatalogEntry row = row_of("t-st", ModelEngine::supertonic, LocalModelKind::tts, {});
  Status s = w.run(row);
  ui_language_set(UiLanguage::Ro);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, codes::io);
  EXPECT_EQ(s.error().message, "The Supertonic files are missing after the download. Try again.");
}

}  // namespace
}  // namespace corvane::local_models
