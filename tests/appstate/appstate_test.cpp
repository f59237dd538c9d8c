// Application state: the data-folder layout, opening the state on a data
// folder, the MCP registry, the folder size and the display-adapter warm-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/temp_dir.hpp"
#include "db/open.hpp"
#include "i18n/language.hpp"
#include "app/app_state_open.hpp"
#include "base/log.hpp"
#include "secrets/vault.hpp"
#include "base/data_dirs.hpp"
#include "mcp/registry.hpp"
#include "platform/system_figures.hpp"

namespace corvane {
namespace {
namespace fs = std::filesystem;

// Gives each test a folder of its own, on which real files, links and rights are checked. The
// folder tests go from the computed paths to their creation and on to app_state_open, which builds
// the state over them. The registry tests share slots by id, and the display-adapter tests replace
// the probe's source. That source and the interface language are process-wide, so tests that
// change them set them again at the end.
struct TempDir : testing::TempFolder {
  TempDir() : TempFolder("corvane-appstate") {}
};

// Parent folders are made first because an output stream doesn't create them. The stream is a
// temporary, so the bytes are written and the file closed when the statement ends.
void write_file(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// Preparing only computes paths, so the root here need not exist.
TEST(DataDirs, LayoutHasTheFixedNames) {
  auto d = data_dirs_prepare("/x/ro.corvane.app");
  EXPECT_EQ(d.root, fs::path("/x/ro.corvane.app"));
  EXPECT_EQ(d.db_file, fs::path("/x/ro.corvane.app/corvane.sqlite"));
  EXPECT_EQ(d.models, fs::path("/x/ro.corvane.app/models"));
  EXPECT_EQ(d.recordings, fs::path("/x/ro.corvane.app/recordings"));
  EXPECT_EQ(d.documents, fs::path("/x/ro.corvane.app/documents"));
  EXPECT_EQ(d.bin, fs::path("/x/ro.corvane.app/bin"));
  EXPECT_EQ(d.logs, fs::path("/x/ro.corvane.app/logs"));
}

TEST(DataDirs, CreatesTheFoldersAndAcceptsAnExistingInstallation) {
  TempDir t;
  auto d = data_dirs_prepare(t.path / "a" / "b");
  ASSERT_TRUE(data_dirs_create(d).ok());
  for (const auto& p : {d.root, d.models, d.recordings, d.documents, d.bin}) EXPECT_TRUE(fs::is_directory(p));
  // The log folder and the database file are named in the layout but not made by this step. The
  // second creation below must succeed on the folders of the first.
  EXPECT_FALSE(fs::exists(d.logs));
  EXPECT_FALSE(fs::exists(d.db_file));
  EXPECT_TRUE(data_dirs_create(d).ok());
}

TEST(DataDirs, AFileInPlaceOfAFolderStopsTheCreationThere) {
  TempDir t;
  auto d = data_dirs_prepare(t.path / "root");
  fs::create_directories(d.root);
  // A plain file takes the place of the second folder. Creation goes in order and stops there:
  // models exists already, documents and bin are never reached, and nothing is rolled back.
  write_file(d.recordings, 1);
  auto st = data_dirs_create(d);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "io");
  EXPECT_TRUE(fs::is_directory(d.models));
  EXPECT_FALSE(fs::exists(d.documents));
  EXPECT_FALSE(fs::exists(d.bin));
}

// Rights of the path itself: lstat doesn't follow a link. The mask keeps the setuid, setgid and
// sticky bits as well, which the 02775 folder below needs. If lstat fails, the zeroed struct gives
// 0, which matches no expected mode.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DataDirs, FoldersAreTheirUsersAloneWhateverTheMask) {
  TempDir t;
  auto d = data_dirs_prepare(t.path / "a" / "b");
  log::Capture capture;
  // Under this mask an ordinary folder would come out as 0755, so 0700 shows that the rights are
  // set explicitly. The mask belongs to the whole process; it is restored before the first ASSERT,
  // which could leave the test early. The parent "a" is made on the way and must be private too.
  const mode_t mask = ::umask(022);
  const bool made = data_dirs_create(d).ok();
  ::umask(mask);
  ASSERT_TRUE(made);
  for (const auto& p : {t.path / "a", d.root, d.models, d.recordings, d.documents, d.bin}) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  EXPECT_TRUE(capture.records().empty()) << "nothing made afresh needs tightening";
}

// A folder found there, even empty and named like one of ours, may be the
// user's: it keeps its rights; only what the program makes is private.
TEST(DataDirs, AnEmptyFolderFoundThereKeepsItsRights) {
  TempDir t;
  auto d = data_dirs_prepare(t.path / "root");
  // This also makes the root, so the root counts as found there, not as made by the program.
  fs::create_directories(d.recordings);
  fs::create_directories(d.bin);
  write_file(t.path / "elsewhere.txt", 1);
  fs::create_symlink(t.path / "elsewhere.txt", d.root / "link");
  fs::create_symlink(t.path, d.root / "logs");  // a link in place of a folder of ours
  // The rights are set by hand because those of fresh files and folders depend on the mask of
  // whoever runs the tests.
  for (const auto& [p, mode] :
       {std::pair{d.root, 0755}, {d.recordings, 0750}, {d.bin, 0755}, {t.path / "elsewhere.txt", 0644}}) {
    ASSERT_EQ(::chmod(p.c_str(), mode_t(mode)), 0) << p;
  }
  // Taken before the creation: a change of rights through the "logs" link would land on this
  // folder.
  const mode_t linked = mode_of(t.path);
  log::Capture capture;
  ASSERT_TRUE(data_dirs_create(d).ok());
  EXPECT_EQ(mode_of(d.recordings), 0750u);
  EXPECT_EQ(mode_of(d.bin), 0755u);
  EXPECT_EQ(mode_of(d.models), 0700u) << "made now";
  EXPECT_EQ(mode_of(d.documents), 0700u) << "made now";
  EXPECT_EQ(mode_of(d.root), 0755u) << "the data folder existed: its rights are the user's";
  EXPECT_EQ(mode_of(t.path / "elsewhere.txt"), 0644u);
  EXPECT_EQ(mode_of(t.path), linked);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(capture.records().empty()) << capture.records().front().text;
}

// A data folder pointed at a folder the user already had, holding folders
// with the program's names: nothing the program did not make there changes.
TEST(DataDirs, AnExistingFolderAndWhatItHoldsKeepTheirRights) {
  TempDir t;
  auto d = data_dirs_prepare(t.path / "root");
  fs::create_directories(d.root / "team");
  // The paths are listed before they exist; the files are written next and the rights set last, in
  // one loop. The setgid bit of "team" would be lost if its rights were rewritten with a plain
  // mode. Recordings is left out, so it is the one folder the program makes here.
  std::vector<std::pair<fs::path, int>> modes{{d.root, 0755}, {d.root / "team", 02775}, {d.root / "notes.txt", 0644},
                                              {d.db_file, 0644}};
  for (const fs::path& own : {d.bin, d.documents, d.logs, d.models}) {
    write_file(own / "mine.txt", 1);
    modes.emplace_back(own, 0755);
    modes.emplace_back(own / "mine.txt", 0644);
  }
  write_file(d.root / "notes.txt", 1);
  write_file(d.db_file, 1);
  for (const auto& [p, mode] : modes) ASSERT_EQ(::chmod(p.c_str(), mode_t(mode)), 0) << p;
  log::Capture capture;
  ASSERT_TRUE(data_dirs_create(d).ok());
  for (const auto& [p, mode] : modes) EXPECT_EQ(mode_of(p), mode_t(mode)) << p;
  EXPECT_EQ(mode_of(d.recordings), 0700u) << "made now";
  EXPECT_EQ(capture.records().size(), 0u) << capture.records().front().text;
}

// A lookup creates the slot if there is none, while named_registry_get only finds one and gives
// null otherwise. Removal drops the registry's reference: a holder goes on with the old slot, and
// the next lookup makes a new one with its flag clear.
TEST(McpRegistry, EntriesAreSharedUntilRemoved) {
  auto r = mcp_registry_new(nullptr, SecretVault{});
  auto a = registry_lookup_locked(*r, "s1");
  auto b = registry_lookup_locked(*r, "s1");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(named_registry_get(*r, "s1").get(), a.get());
  a->tools_changed = true;
  mcp_entry_remove(*r, "s1");
  EXPECT_EQ(named_registry_get(*r, "s1"), nullptr);
  auto c = registry_lookup_locked(*r, "s1");
  EXPECT_NE(c.get(), a.get());
  EXPECT_FALSE(c->tools_changed.load());
  EXPECT_TRUE(a->tools_changed.load());  // a holder keeps the old entry alive
}

// Reading the status of an unknown id gives an empty status and must not add a slot, or merely
// asking about servers would fill the registry.
TEST(McpRegistry, AStatusReadCreatesNoSlot) {
  auto r = mcp_registry_new(nullptr, SecretVault{});
  EXPECT_EQ(mcp_server_status_get(*r, "never"), McpServerStatus{});
  auto slot = registry_lookup_locked(*r, "s");
  slot->status.state = McpServerState::connected;
  EXPECT_EQ(mcp_server_status_get(*r, "s").state, McpServerState::connected);
  EXPECT_EQ(named_registry_get(*r, "never"), nullptr);
  // Removing an id that has no slot is allowed and changes nothing.
  mcp_entry_remove(*r, "never");
  // "never" was not created by the read: getting it now gives a fresh slot
  // whose status is empty.
  EXPECT_EQ(mcp_server_status_get(*r, "never"), McpServerStatus{});
}

TEST(McpRegistry, ToolsChangedMarksTheSlotAndReloads) {
  auto r = mcp_registry_new(nullptr, SecretVault{});
  std::vector<std::string> reloaded;
  McpClientHooks hooks;
  // The hook stands in for the real reload and only notes the ids it is asked for.
  hooks.reload = [&](std::shared_ptr<McpRegistry>, const std::string& id) { reloaded.push_back(id); };
  r->set_client_hooks(hooks);
  auto listener = mcp_tools_changed_listener(*r, "s9");
  listener();
  EXPECT_TRUE(registry_lookup_locked(*r, "s9")->tools_changed.load());
  EXPECT_EQ(reloaded, std::vector<std::string>{"s9"});
  // The listener can outlive the registry, so it must not keep it alive or reach into it
  // afterwards. Dropping the only reference here makes the next call do nothing.
  r.reset();
  listener();  // the registry is gone: nothing happens
  EXPECT_EQ(reloaded.size(), 1u);
}

// Collects the values to be treated as secret, sorted and without duplicates or empty strings. A
// header or variable counts by its name, whatever the case, or because secret_names lists it:
// "custom" matches "Custom". Accept and PLAIN are left out.
TEST(McpRegistry, SecretValuesTable) {
  McpServerSecrets one;
  // An authorization value is kept whole and also without its scheme, since either form may appear
  // in a text. The last header has nothing after the scheme, so only the whole value is kept. The
  // value shared by two headers appears once.
  one.headers = {{"Authorization", "Bearer tok-1"}, {"X-My-KEY", "k-2"}, {"Accept", "application/json"},
                 {"x-api-key", "dup"}, {"Cookie", "dup"}, {"Proxy-Authorization", "Bearer "}};
  one.env = {{"GITHUB_TOKEN", "gh-3"}, {"PLAIN", "visible"}, {"Custom", "marked"}, {"EMPTY_SECRET", ""}};
  one.secret_names = {"custom"};
  one.bearer_token = "bear-4";
  McpServerSecrets two;
  two.headers = {{"authorization", "Bearer tok-1"}};
  auto r = mcp_registry_new(std::make_shared<db::DbLock>(db::db_open_memory(0).value()), SecretVault{});
  McpClientHooks hooks;
  hooks.server_secrets = [&](db::DbLock&, const SecretVault&, const std::string& id) -> std::optional<McpServerSecrets> {
    if (id == "one") return one;
    if (id == "two") return two;
    return std::nullopt;  // missing, or its secrets can't be filled in
  };
  r->set_client_hooks(hooks);
  // The order of the ids doesn't matter, and the one without secrets is skipped without failing
  // the rest.
  auto values = mcp_secret_values(*r, {"two", "missing", "one"});
  // Sorted by byte, so upper case comes before lower case.
  const std::vector<std::string> want = {"Bearer ", "Bearer tok-1", "bear-4", "dup", "gh-3", "k-2", "marked", "tok-1"};
  EXPECT_EQ(values, want);
  for (const auto& v : values) EXPECT_FALSE(v.empty());
}

TEST(FolderSize, CountsFilesAndLinksAtTheirOwnSizeNeverFollowingThem) {
  TempDir t;
  write_file(t.path / "a.bin", 100);
  write_file(t.path / "sub" / "b.bin", 23);
  write_file(t.path / "big" / "c.bin", 5000);
  fs::create_directories(t.path / "tree");
  write_file(t.path / "tree" / "d.bin", 7);
  fs::create_directory_symlink(t.path / "big", t.path / "tree" / "link-to-big");
  fs::create_symlink(t.path / "big" / "c.bin", t.path / "tree" / "link-to-file");
  // A link's own size is the length of the path it holds.
  const std::uint64_t links = (t.path / "big").string().size() + (t.path / "big" / "c.bin").string().size();
  EXPECT_EQ(folder_size_bytes(t.path / "tree"), 7u + links);
  EXPECT_EQ(folder_size_bytes(t.path), 100u + 23u + 5000u + 7u + links);
  fs::create_directories(t.path / "empty");
  // Folders add nothing for themselves, and a missing folder counts as 0 instead of an error.
  EXPECT_EQ(folder_size_bytes(t.path / "empty"), 0u);
  EXPECT_EQ(folder_size_bytes(t.path / "vanished"), 0u);
}

TEST(GpuProbe, ReadsAdaptersFromSysfsAndTheNameList) {
  TempDir t;
  // Lays out one adapter as sysfs does: a device folder with small text files, each ending in a
  // newline. Without a memory figure the file is missing altogether.
  auto card = [&](const std::string& name, const std::string& vendor, const std::string& device,
                  std::optional<std::string> vram) {
    fs::path dev = t.path / "drm" / name / "device";
    fs::create_directories(dev);
    std::ofstream(dev / "vendor") << vendor << "\n";
    std::ofstream(dev / "device") << device << "\n";
    if (vram) std::ofstream(dev / "mem_info_vram_total") << *vram << "\n";
  };
  card("card0", "0x8086", "0x3e92", std::nullopt);
  card("card1", "0x1002", "0x73bf", "17163091968");
  // A connector, not an adapter: its name also starts with "card", but it has no device folder and
  // must not be taken for one.
  fs::create_directories(t.path / "drm" / "card1-DP-1");
  // In this list a vendor starts the line, a device has one tab and a subsystem two. The ids have
  // no 0x prefix, unlike the sysfs files. The two-tab line must not replace the device name found
  // above it.
  std::ofstream(t.path / "pci.ids") << "# list\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                                       "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                                       "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                                       "8086  Intel Corporation\n\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n";
  auto gpu = gpu_adapters_read({t.path / "drm", t.path / "pci.ids"});
  ASSERT_TRUE(gpu);
  // The adapter that reports its own memory is chosen, though card0 comes first. The name is the
  // vendor and the device joined by a space.
  EXPECT_EQ(gpu->name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
  EXPECT_EQ(gpu->memory_bytes, 17163091968ull);
  EXPECT_FALSE(gpu->unified_memory);
  EXPECT_FALSE(gpu->cores);
  EXPECT_FALSE(gpu_adapters_read({t.path / "none", t.path / "pci.ids"}));
}

TEST(GpuProbe, ARequestDuringTheWarmUpWaitsForItAndTheProbeRunsOnce) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> runs{0};
  // The source blocks until the test releases it, which holds the warm-up open. The counter goes
  // up before the wait, so the loop below knows that the probe has really started.
  gpu_probe_set_source_for_tests([&]() -> std::optional<GpuInfo> {
    ++runs;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return GpuInfo{"Test GPU", 1024, false, std::nullopt};
  });
  gpu_probe_warmup_spawn();
  while (runs.load() == 0) std::this_thread::yield();
  // A peek never waits: while the probe runs it gives null.
  EXPECT_EQ(gpu_adapters_peek(), nullptr);
  std::optional<GpuInfo> seen;
  // This request either joins the running probe or comes after it ended; in both cases it must get
  // that result and not start a second run.
  std::thread reader([&] { seen = gpu_adapters_probe(); });
  {
    // The flag is set under the mutex so that the source can't miss the wake-up between testing
    // the flag and going to sleep.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  reader.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->name, "Test GPU");
  EXPECT_EQ(runs.load(), 1);
  ASSERT_NE(gpu_adapters_peek(), nullptr);
  // The source above refers to local variables of this test, so it is replaced before they go out
  // of scope.
  gpu_probe_set_source_for_tests([] { return std::optional<GpuInfo>(); });
}

// The first open sits in its own block, so its state is gone before the same folder is opened
// again; what the second state knows must come from the disk.
TEST(AppStateOpen, LaysOutTheFolderAndKeepsTheSavedSettingsAcrossOpens) {
  TempDir t;
  const fs::path root = t.path / "data";
  {
    log::Capture capture;
    auto state = app_state_open(root);
    ASSERT_TRUE(state.ok()) << state.error().message;
    const DataDirs& d = (*state)->dirs;
    EXPECT_EQ(d.root, root);
    for (const auto& p : {d.models, d.recordings, d.documents, d.bin}) EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_TRUE(fs::exists(d.db_file));
    EXPECT_EQ(capture.count(log::Level::info, "corvane_lib"), 1u);
    // Opening the state doesn't load the vault.
    EXPECT_FALSE(secret_vault_loaded((*state)->vault));
    Settings s = app_state_settings(**state);
    s.language = UiLanguage::Es;
    s.retention_days = 12;
    ASSERT_TRUE(app_state_save_settings(**state, s).ok());
  }
  // Set to a language other than the saved one, so that Es after the second open shows that the
  // open itself applied the setting.
  ui_language_set(UiLanguage::En);
  AppStateOpenOptions options;
  // Only the log folder is moved; the rest of the layout stays under the root.
  options.logs = t.path / "logs-elsewhere";
  auto again = app_state_open(root, options);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(app_state_settings(**again).retention_days, 12u);
  EXPECT_EQ(ui_language_current(), static_cast<std::uint8_t>(UiLanguage::Es));
  EXPECT_EQ((*again)->dirs.logs, t.path / "logs-elsewhere");
  ui_language_set(UiLanguage::En);
}

TEST(AppStateOpen, TheDatabaseHookRunsBeforeTheStateAndItsErrorStopsTheOpen) {
  TempDir t;
  AppStateOpenOptions options;
  int ran = 0;
  options.on_database_open = [&](db::Connection& conn) -> Status {
    ++ran;
    // The query proves that the tables are already in place when the hook runs, on a new database
    // without calls.
    CV_TRY(n, conn.query_int("SELECT count(*) FROM calls"));
    EXPECT_EQ(n, 0);
    // The hook's error must come out of app_state_open with its message unchanged.
    return app_error_new(codes::db, "closing live calls failed");
  };
  auto state = app_state_open(t.path / "data", options);
  EXPECT_EQ(ran, 1);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message, "closing live calls failed");
}

// The root itself can't be made, so the open fails before there is any database.
TEST(AppStateOpen, AFileInPlaceOfTheDataFolderFailsWithIo) {
  TempDir t;
  std::ofstream(t.path / "data") << "x";
  auto state = app_state_open(t.path / "data");
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().code, "io");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Unlike gpu_adapters_probe, a snapshot must answer while the probe is blocked, just without an
// adapter. The test relies on a new source dropping the result of an earlier one: otherwise the
// probe would not run again and the wait for its start would never end.
TEST(SystemSnapshot, NeverWaitsForTheProbeAndRefusesWhenBroken) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> runs{0};
  gpu_probe_set_source_for_tests([&]() -> std::optional<GpuInfo> {
    ++runs;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    // Unified memory with no figure of its own: the snapshot has to fill in the machine's total.
    return GpuInfo{"Test GPU", std::nullopt, true, std::nullopt};
  });
  gpu_probe_warmup_spawn();
  while (runs.load() == 0) std::this_thread::yield();
  SystemInfo info;
  TempDir t;
  write_file(t.path / "m.bin", 10);
  // The probe is still running: the snapshot answers at once without it.
  auto early = info.snapshot(t.path);
  ASSERT_TRUE(early) << early.error().text();
  EXPECT_FALSE(early->gpu);
  // The path given to the snapshot is the models folder, and its size is that of the one file
  // written above.
  EXPECT_EQ(early->disk.models_bytes, 10u);
  EXPECT_GT(early->memory.total_bytes, 0u);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  while (!gpu_adapters_peek()) std::this_thread::yield();
  auto later = info.snapshot(t.path);
  ASSERT_TRUE(later);
  ASSERT_TRUE(later->gpu);
  EXPECT_EQ(later->gpu->memory_bytes, later->memory.total_bytes);  // unified memory is the machine's
  gpu_probe_set_source_for_tests([] { return std::optional<GpuInfo>(); });

  // Once the lock is broken the snapshot returns an error, where the settings readers would fall
  // back to defaults.
  info.poison_for_tests();
  auto refused = info.snapshot(t.path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, codes::internal);
  EXPECT_EQ(refused.error().message, "sysinfo blocat");
}

}  // namespace
}  // namespace corvane
