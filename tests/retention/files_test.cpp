// Removal of deleted calls' files: recordings inside the recordings folder
// only, each file once, progress reports, the log scrub and its rules, and
// the preview's measure.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "call_deletion/deletion_fixture.hpp"
#include "base/log.hpp"
#include "retention/files.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using retention::FilesRemoved;
using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class RetentionFilesTest : public DeletionTest {
 protected:
  FilesRemoved remove(const db::DeletedCalls& purged) {
    return retention::retention_delete_recordings(state(), purged,
                                                  [&](std::uint64_t d, std::uint64_t t) { reports.emplace_back(d, t); });
  }
  Reports reports;
};

TEST_F(RetentionFilesTest, ARecordingOutsideTheFolderOrReachedThroughALinkOutOfItStaysWithOneWarningEach) {
  TempFolder outside("cv-outside");
  write_bytes(outside.path / "far.wav", 40);
  write_bytes(outside.path / "target.wav", 70);
  fs::create_symlink(outside.path / "target.wav", rec("link.wav"));
  write_bytes(rec("done0001.wav"), 1000);
  log::Capture capture;
  const FilesRemoved r = remove({{"done0001", "link0001", "far00001"},
                                 {rec("done0001.wav").string(), rec("link.wav").string(),
                                  (outside.path / "far.wav").string(), (state().dirs.root / "gone.wav").string()},
                                 0});
  EXPECT_EQ(r, (FilesRemoved{1, 1000}));
  EXPECT_TRUE(fs::exists(outside.path / "far.wav"));
  EXPECT_TRUE(fs::exists(outside.path / "target.wav"));
  EXPECT_TRUE(fs::is_symlink(rec("link.wav")));
  EXPECT_EQ(capture.count(log::Level::warn, "corvane_lib::retention"), 2u);
  EXPECT_EQ(reports, (Reports{{7, 7}}));
}

TEST_F(RetentionFilesTest, ProgressComesEvery50CandidatesAndAtTheEnd) {
  for (const auto& [n, want] : std::vector<std::pair<int, Reports>>{
           {10, {{10, 10}}}, {120, {{50, 120}, {100, 120}, {120, 120}}}, {100, {{50, 100}, {100, 100}}}}) {
    db::DeletedCalls purged;
    for (int i = 0; i < n; ++i) purged.ids.push_back(fmt::format("c{:07d}", i));
    reports.clear();
    remove(purged);
    EXPECT_EQ(reports, want) << n;
  }
  reports.clear();
  EXPECT_EQ(remove({}), (FilesRemoved{}));
  EXPECT_TRUE(reports.empty());
}

TEST_F(RetentionFilesTest, WithoutARecordingsFolderNothingIsDeletedYetTheLogsAreScrubbed) {
  fs::remove_all(state().dirs.recordings);
  write_text(state().dirs.logs / "a.log", "x done0001\nkeep\n");
  EXPECT_EQ(remove({{"done0001"}, {}, 0}), (FilesRemoved{}));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(read_all(state().dirs.logs / "a.log"), "keep\n");
}

TEST_F(RetentionFilesTest, OnlyLowerCaseDotLogFilesDirectlyInTheFolderAreScrubbed) {
  const fs::path logs = state().dirs.logs;
  const std::string text = "one abcd1234\ntwo\n";
  for (const char* name : {"a.log", "b.LOG", "c.log.1", "sub/d.log", "e.txt"}) write_text(logs / name, text);
  EXPECT_EQ(retention::retention_scrub_logs(logs, {"abcd1234"}), 1u);
  EXPECT_EQ(read_all(logs / "a.log"), "two\n");
  for (const char* name : {"b.LOG", "c.log.1", "sub/d.log", "e.txt"}) EXPECT_EQ(read_all(logs / name), text) << name;
  EXPECT_EQ(retention::retention_scrub_logs(logs, {}), 0u);
  EXPECT_EQ(retention::retention_scrub_logs(logs / "missing", {"abcd1234"}), 0u);
}

TEST_F(RetentionFilesTest, InvalidUtf8StaysByteForByteUnlessALineGoes) {
  const fs::path logs = state().dirs.logs;
  const std::string bad = "caf\xC3 \xFF\xFE ok\n";
  write_text(logs / "keep.log", bad + "nothing here\n");
  write_text(logs / "drop.log", bad + "id abcd1234\n");
  EXPECT_EQ(retention::retention_scrub_logs(logs, {"abcd1234"}), 1u);
  EXPECT_EQ(read_all(logs / "keep.log"), bad + "nothing here\n");
  EXPECT_EQ(read_all(logs / "drop.log"), "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD ok\n");
}

TEST_F(RetentionFilesTest, TheFileIsRewrittenInPlaceWhereverTheDroppedLinesSit) {
  const fs::path file = state().dirs.logs / "a.log";
  struct Case {
    std::string before, after;
    std::uint64_t dropped = 1;
  };
  for (const auto& c : std::vector<Case>{
           {"abcd1234 first\nkept one\nkept two\n", "kept one\nkept two\n"},
           {"kept one\nabcd1234 middle\nkept two\n", "kept one\nkept two\n"},
           {"kept one\nkept two\nlast abcd1234\n", "kept one\nkept two\n"},
           {"kept one\nno line feed abcd1234", "kept one\n"},
           {"abcd1234\n(abcd1234)\r\n", "", 2},
           // The kept bytes grow: bad bytes after the dropped line become U+FFFD.
           {"kept\nabcd1234\n\xFF\xFE\n", "kept\n\xEF\xBF\xBD\xEF\xBF\xBD\n"},
       }) {
    write_text(file, c.before);
    EXPECT_EQ(retention::retention_scrub_logs(state().dirs.logs, {"abcd1234"}), c.dropped) << c.before;
    EXPECT_EQ(read_all(file), c.after) << c.before;
  }
}

TEST_F(RetentionFilesTest, TheFacilitysOwnLogKeepsEveryRecordWrittenDuringAScrub) {
  const fs::path file = state().dirs.logs / "Corvane.log";
  log::LogConfig config;
  config.to_stdout = false;
  config.file = file;
  config.file_cap = std::uintmax_t{1} << 30;
  log::init(config);
  for (int i = 0; i < 200; ++i) log::info("retention", "vechi abcd1234 {}", i);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 3000; ++i) log::info("retention", "nou {}", i);
    stop = true;
  });
  std::uint64_t dropped = 0;
  while (!stop) {
    dropped += retention::retention_scrub_logs(state().dirs.logs, {"abcd1234"});
    log::info("retention", "vechi abcd1234 again");
  }
  writer.join();
  dropped += retention::retention_scrub_logs(state().dirs.logs, {"abcd1234"});
  log::init(log::LogConfig{});
  const std::string text = read_all(file);
  EXPECT_GE(dropped, 200u);
  EXPECT_EQ(text.find("abcd1234"), std::string::npos);
  for (int i = 0; i < 3000; ++i) ASSERT_NE(text.find(fmt::format("nou {}\n", i)), std::string::npos) << i;
}

TEST_F(RetentionFilesTest, TheMeasureCountsPlainFilesUnderEachSpellingAndNoLinks) {
  const fs::path folder = state().dirs.recordings;
  EXPECT_EQ(retention::call_recording_candidates(folder, "a0000001", std::nullopt),
            (std::vector<fs::path>{folder / "a0000001.wav"}));
  EXPECT_EQ(retention::call_recording_candidates(folder, "a0000001", (folder / "a0000001.wav").string()),
            (std::vector<fs::path>{folder / "a0000001.wav"}));
  // A stored path outside the recordings folder names nothing of the call's.
  EXPECT_EQ(retention::call_recording_candidates(folder, "a0000001", "/x/y.wav"),
            (std::vector<fs::path>{folder / "a0000001.wav"}));
  write_bytes(folder / "a0000001.wav", 10);
  write_bytes(folder / "b0000001.wav", 20);
  write_bytes(folder / "stored.wav", 5);
  fs::create_symlink(folder / "a0000001.wav", folder / "link.wav");
  fs::create_directories(folder / "c0000001.wav");
  const auto [calls, bytes] = retention::calls_recordings_size(
      folder, {{"a0000001", (folder / "." / "a0000001.wav").string()},
               {"b0000001", (folder / "stored.wav").string()},
               {"c0000001", (folder / "link.wav").string()},
               {"d0000001", std::nullopt}});
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(bytes, 10u + 10u + 20u + 5u);
}

}  // namespace
}  // namespace corvane::testing
