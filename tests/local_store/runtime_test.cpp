// The models folder: folder names, the ready marker, the installed list,
// sizes, the espeak-ng readiness, measured speeds in the setting and their
// labels, and the download overlay on a catalogue entry.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "common/temp_dir.hpp"
#include "files.hpp"
#include "db/access.hpp"
#include "db/open.hpp"
#include "i18n/language.hpp"
#include "local_models/runtime.hpp"

namespace corvane::local_models {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
// Exercises the models folder and the runtime's shared state against a real SQLite file and real
// directories. A Store supplies the folder, the database and a runtime built on both; tests write
// markers or speeds through the runtime and then check the files, the setting or a second runtime.
// The overlay tests need no Store and fill a LocalDownloads by hand. Several tests throw while
// holding a lock, to fix what readers show once that lock is broken.
constexpr auto read = testing::read_file;
// Handy for planting marker files with contents that ready_marker_write would not produce.
constexpr auto write = testing::write_file;


// Members are destroyed in reverse order, so the runtime and the database handle are released
// before the folder they live in.
struct Store {
  TempFolder dir{"local-store"};
  std::shared_ptr<db::DbLock> db;
  std::shared_ptr<LocalModelsRuntime> rt;
  Store() {
    auto conn = db::db_open_file((dir.path / "corvane.sqlite").string());
    // A constructor can't use ASSERT, so a database that won't open is thrown and GoogleTest
    // reports it as the test's failure.
    if (!conn) throw std::runtime_error(conn.error().text());
    db = std::make_shared<db::DbLock>(std::move(conn).value());
    // The models folder lies beside the database file, which therefore never shows up among the
    // models.
    rt = local_models_runtime_new(dir.path / "models", db, provider_http_client_new());
  }
  fs::path models() const { return dir.path / "models"; }
};

Marker marker(std::string id, std::string engine = "whisper") {
  // Only the id and engine vary; `imported` and `language` keep their defaults unless a test sets
  // them.
  Marker m;
  m.id = std::move(id);
  m.kind = LocalModelKind::stt;
  m.engine = std::move(engine);
  m.name = "Whisper base";
  m.size_bytes = 147951465;
  return m;
}

TEST(ModelFolderName, ReplacesEveryOtherCharacterByOneUnderscore) {
  // Replacement goes by character, not by byte: "ă" takes two bytes and the microphone four, yet
  // each gives one underscore. Letters outside ASCII are replaced, while dots, hyphens and digits
  // stay, so "a/b\c..d" becomes "a_b_c..d".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ollama:qwen3.5:4b", "ollama_qwen3.5_4b"},
      {"ollama:gemma4:e4b", "ollama_gemma4_e4b"},
      {"voce română", "voce_rom_n_"},
      {"piper-ro_RO-mihai-medium", "piper-ro_RO-mihai-medium"},
      {"a/b\\c..d", "a_b_c..d"},
      {"🎤x", "_x"},
  };
  for (const auto& [id, folder] : cases) EXPECT_EQ(model_folder_name(id), folder) << id;
  Store s;
  EXPECT_EQ(local_model_dir(*s.rt, "ollama:qwen3.5:4b"), s.models() / "ollama_qwen3.5_4b");
}

TEST(ReadyMarker, IsWrittenIndentedInFieldOrderAndReadsBack) {
  Store s;
  Marker m = marker("ollama:x");
  m.language = "ro-RO";
  ASSERT_TRUE(ready_marker_write(*s.rt, m));
  // Compared as exact text, so a change of indentation, field order or the missing final newline
  // is noticed. The folder name comes from the id, with the colon replaced.
  EXPECT_EQ(read(s.models() / "ollama_x" / ".ready.json"),
            "{\n  \"id\": \"ollama:x\",\n  \"kind\": \"stt\",\n  \"engine\": \"whisper\",\n  \"name\": \"Whisper "
            "base\",\n  \"size_bytes\": 147951465,\n  \"imported\": false,\n  \"language\": \"ro-RO\"\n}");
  EXPECT_EQ(ready_marker_read(s.models() / "ollama_x"), m);
  m.language.reset();
  m.imported = true;
  ASSERT_TRUE(ready_marker_write(*s.rt, m));  // replaces the earlier file
  // An absent language is written as null instead of being left out, and reads back as absent.
  EXPECT_NE(read(s.models() / "ollama_x" / ".ready.json").find("\"language\": null"), std::string::npos);
  EXPECT_EQ(ready_marker_read(s.models() / "ollama_x"), m);
}

TEST(ReadyMarker, OptionalFieldsDefaultAndBadFilesReadAsNone) {
  TempFolder dir;
  // The unknown key `extra` is ignored, and the missing `imported` and `language` take their
  // defaults, so markers with more or fewer optional fields stay readable.
  write(dir.path / "a" / ".ready.json",
        R"({"id":"a","kind":"tts","engine":"piper","name":"A","size_bytes":5,"extra":{"x":1}})");
  auto a = ready_marker_read(dir.path / "a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->imported);
  EXPECT_FALSE(a->language);
  const std::string_view bad[] = {
      R"({"id":"b","kind":"tts","engine":"piper","name":"B"})",                             // no size_bytes
      R"({"id":"b","id":"c","kind":"tts","engine":"piper","name":"B","size_bytes":1})",     // key twice
      R"({"id":"b","kind":"speech","engine":"piper","name":"B","size_bytes":1})",           // unknown kind
      "not json",
  };
  for (std::string_view text : bad) {
    // Each text replaces the one before it in the same folder. A bad marker reads exactly like a
    // missing one, so the folder simply doesn't count as installed.
    write(dir.path / "b" / ".ready.json", text);
    EXPECT_FALSE(ready_marker_read(dir.path / "b")) << text;
  }
  EXPECT_FALSE(ready_marker_read(dir.path / "missing"));
}

TEST(InstalledList, KeepsMarkedFoldersSortedById) {
  Store s;
  // Written out of order on purpose. "whisper-base" must come before "whisper-base-x", of which it
  // is a prefix.
  ASSERT_TRUE(ready_marker_write(*s.rt, marker("whisper-small")));
  ASSERT_TRUE(ready_marker_write(*s.rt, marker("whisper-base")));
  ASSERT_TRUE(ready_marker_write(*s.rt, marker("whisper-base-x")));
  fs::create_directories(s.models() / "_shared" / "espeak-ng-data");
  fs::create_directories(s.models() / "no-marker");
  // A marker that can't be read in full excludes its folder without disturbing the others.
  write(s.models() / "no-size" / ".ready.json", R"({"id":"no-size","kind":"stt","engine":"whisper","name":"N"})");
  write(s.models() / "plain-file", "x");
  std::vector<std::string> ids;
  for (const Marker& m : local_models_installed_list(s.models())) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"whisper-base", "whisper-base-x", "whisper-small"}));
  // A models folder that doesn't exist yet gives an empty list and no error.
  EXPECT_TRUE(local_models_installed_list(s.dir.path / "nowhere").empty());
}

TEST(FolderSize, CountsFilesButNotWhatLinksPointTo) {
  TempFolder dir;
  write(dir.path / "m" / "ten", "0123456789");
  write(dir.path / "big", "");
  // Following the link would add 2^30 bytes, far beyond the limit checked below.
  fs::resize_file(dir.path / "big", std::uint64_t(1) << 30);  // sparse: no real gigabyte
  fs::create_symlink(dir.path / "big", dir.path / "m" / "link");
  const std::uint64_t size = folder_size_on_disk(dir.path / "m");
  EXPECT_GE(size, 10u);
  // The allowance of 4096 leaves room for counting the link's own few bytes, but not its target.
  EXPECT_LT(size, 10u + 4096u);
  EXPECT_EQ(folder_size_on_disk(dir.path / "m" / "ten"), 10u);
  // Asked about directly, a link counts as 0, and so does a path that doesn't exist.
  EXPECT_EQ(folder_size_on_disk(dir.path / "m" / "link"), 0u);
  EXPECT_EQ(folder_size_on_disk(dir.path / "vanished"), 0u);
}

TEST(EspeakReadiness, NeedsTheMarkerAndPhontab) {
  Store s;
  const fs::path shared = s.models() / "_shared";
  EXPECT_FALSE(espeak_data_ready(*s.rt));
  // Passes through the four states in turn: nothing, data without marker, both, and marker without
  // data. Only both together count as ready, so an interrupted unpacking or deleted data is
  // noticed.
  write(shared / "espeak-ng-data" / "phontab", "p");
  EXPECT_FALSE(espeak_data_ready(*s.rt));
  write(shared / ".espeak-ready", "ok");
  EXPECT_TRUE(espeak_data_ready(*s.rt));
  fs::remove(shared / "espeak-ng-data" / "phontab");
  EXPECT_FALSE(espeak_data_ready(*s.rt));
}

TEST(MeasuredSpeed, IsSmoothedStoredAndLabelled) {
  ui_language_set(UiLanguage::Ro);
  Store s;
  // The first measurement is taken as it is: 600 / 2000 = 0.3.
  local_speed_record(*s.rt, "piper-a", 600, 2000);
  EXPECT_FLOAT_EQ(s.rt->speeds.at("piper-a"), 0.3f);
  local_speed_record(*s.rt, "piper-a", 200, 2000);
  // A later one counts for 0.3 and the old value for 0.7: 0.3 * 0.1 + 0.7 * 0.3 = 0.24.
  EXPECT_FLOAT_EQ(s.rt->speeds.at("piper-a"), 0.3f * 0.1f + 0.7f * 0.3f);
  EXPECT_EQ(local_speed_label(*s.rt, "piper-a"), "0.24× timp real");
  // 299 is just under the minimum length and leaves no entry, while 300 is accepted, giving 15 /
  // 300 = 0.05.
  local_speed_record(*s.rt, "short", 100, 299);
  EXPECT_EQ(s.rt->speeds.count("short"), 0u);
  local_speed_record(*s.rt, "short", 15, 300);
  EXPECT_FLOAT_EQ(s.rt->speeds.at("short"), 0.05f);
  // Small values get three decimals, where 0.24 above has two.
  EXPECT_EQ(local_speed_label(*s.rt, "short"), "0.050× timp real");
  EXPECT_EQ(local_speed_label(*s.rt, "never"), "");

  // Stored in the setting, and a new runtime starts from it.
  auto stored = db::db_local_rtf_get(*s.db);
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->size(), 2u);
  auto again = local_models_runtime_new(s.models(), s.db, provider_http_client_new());
  EXPECT_FLOAT_EQ(again->speeds.at("short"), 0.05f);

  local_speed_forget(*s.rt, "piper-a");
  EXPECT_EQ(local_speed_label(*s.rt, "piper-a"), "");
  // Forgetting drops the history as well: the result is 1000 / 1000 = 1.00, whereas smoothing
  // against the old 0.24 would have given about 0.47.
  local_speed_record(*s.rt, "piper-a", 1000, 1000);
  EXPECT_EQ(local_speed_label(*s.rt, "piper-a"), "1.00× timp real");
}

TEST(MeasuredSpeed, LabelsInEveryLanguageKeepTheDecimalPoint) {
  const std::pair<UiLanguage, std::string_view> cases[] = {
      {UiLanguage::Ro, "0.24× timp real"},
      {UiLanguage::En, "0.24× real time"},
      {UiLanguage::It, "0.24× tempo reale"},
      {UiLanguage::Es, "0.24× tiempo real"},
  };
  for (const auto& [lang, text] : cases) {
    // The decimal separator must not follow the language, even where a comma is customary.
    ui_language_set(lang);
    EXPECT_EQ(local_speed_text(0.24f), text);
  }
  ui_language_set(UiLanguage::Ro);
}

TEST(MeasuredSpeed, ABrokenTableRecordsAndShowsNothing) {
  Store s;
  local_speed_record(*s.rt, "a", 600, 2000);
  try {
    // The exception leaves the block while the lock is held, which marks the lock as broken for
    // later users.
    auto held = s.rt->speeds_mu.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  local_speed_record(*s.rt, "b", 600, 2000);
  // "a" was recorded before the lock broke, yet its label is now empty: the table isn't trusted
  // any more, and the failure stays silent.
  EXPECT_EQ(local_speed_label(*s.rt, "a"), "");
  EXPECT_EQ(s.rt->speeds.count("b"), 0u);
}

TEST(MeasuredSpeed, AnUnreadableSettingStartsEmpty) {
  Store s;
  ASSERT_TRUE(db::db_setting_flag_on(*s.db, "local_models.rtf"));  // `true`: no object of numbers
  // Speeds are read when a runtime is created, so the setting has to be spoiled before this second
  // one is made.
  auto rt = local_models_runtime_new(s.models(), s.db, provider_http_client_new());
  EXPECT_TRUE(rt->speeds.empty());
}

LocalModel entry(std::string id, LocalModelStatus status) {
  LocalModel m;
  m.id = std::move(id);
  m.status = status;
  return m;
}

TEST(DownloadOverlay, ShowsProgressOrTheLastFailure) {
  LocalDownloads d;
  // Registers a running download under `id`; an empty `p` means that it has not reported progress
  // yet.
  auto running = [&d](const std::string& id, std::optional<DownloadProgress> p) {
    RunningDownload job;
    job.progress->value = p;
    d.jobs[id] = job;
  };
  // The four cases are a known total (50 / 200 = 0.25), an unknown total, a total of zero, and no
  // report at all.
  running("a", DownloadProgress{50, 200});
  running("b", DownloadProgress{50, std::nullopt});
  running("c", DownloadProgress{50, 0});
  running("d", std::nullopt);
  d.errors["d"] = "old failure";
  d.errors["e"] = "failed";
  d.errors["f"] = "failed";

  LocalModel a = entry("a", LocalModelStatus::remote);
  // A running download must clear an error left on the entry.
  a.error = "stale";
  local_download_status_apply(d, a);
  EXPECT_EQ(a.status, LocalModelStatus::downloading);
  EXPECT_FLOAT_EQ(*a.progress, 0.25f);
  EXPECT_FALSE(a.error);
  // Without a usable total the fraction is 0, which also avoids dividing by zero.
  for (const char* id : {"b", "c"}) {
    LocalModel m = entry(id, LocalModelStatus::remote);
    local_download_status_apply(d, m);
    EXPECT_EQ(m.status, LocalModelStatus::downloading) << id;
    EXPECT_FLOAT_EQ(*m.progress, 0.0f) << id;
  }
  // No progress yet: an installed model keeps its status; a remote one
  // shows its last failure.
  LocalModel on_disk = entry("d", LocalModelStatus::on_disk);
  local_download_status_apply(d, on_disk);
  EXPECT_EQ(on_disk.status, LocalModelStatus::on_disk);
  EXPECT_FALSE(on_disk.error);
  LocalModel remote_d = entry("d", LocalModelStatus::remote);
  local_download_status_apply(d, remote_d);
  EXPECT_EQ(remote_d.status, LocalModelStatus::error);
  LocalModel e = entry("e", LocalModelStatus::remote);
  local_download_status_apply(d, e);
  EXPECT_EQ(e.status, LocalModelStatus::error);
  EXPECT_EQ(e.error, "failed");
  // A failure is shown only for a model that isn't there; one on disk stays usable whatever its
  // last download did.
  LocalModel f = entry("f", LocalModelStatus::on_disk);
  local_download_status_apply(d, f);
  EXPECT_EQ(f.status, LocalModelStatus::on_disk);
  EXPECT_FALSE(f.error);
}

TEST(DownloadOverlay, BrokenLocks) {
  LocalDownloads d;
  RunningDownload job;
  job.progress->value = DownloadProgress{50, 200};
  d.jobs["a"] = job;
  try {
    // The copy in `jobs` shares its progress object with `job`, so breaking the lock through `job`
    // affects the registered download.
    auto held = job.progress->mu.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  LocalModel a = entry("a", LocalModelStatus::remote);
  local_download_status_apply(d, a);
  EXPECT_EQ(a.status, LocalModelStatus::downloading);
  // The stored 50 of 200 can't be read behind the broken lock. The download still shows as
  // running, but with 0 in place of 0.25.
  EXPECT_FLOAT_EQ(*a.progress, 0.0f);

  LocalDownloads broken;
  broken.errors["a"] = "failed";
  RunningDownload b;
  b.progress->value = DownloadProgress{1, 2};
  broken.jobs["a"] = b;
  try {
    // This time the lock of the whole job table breaks, so the running entry "a" is no longer seen
    // and the recorded failure shows through.
    auto held = broken.jobs_mu.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  LocalModel m = entry("a", LocalModelStatus::remote);
  local_download_status_apply(broken, m);  // counts as no running download
  EXPECT_EQ(m.status, LocalModelStatus::error);
}

}  // namespace
}  // namespace corvane::local_models
