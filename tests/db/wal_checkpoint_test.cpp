// The write-ahead log's checkpoints: taken off the committing connection to
// a background thread, the log kept bounded, and a commit left only in the
// log still there when the files are opened again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "db/open.hpp"
#include "db/wal_checkpoint.hpp"
#include "db_fixture.hpp"

namespace corvane::db {
namespace {

namespace fs = std::filesystem;
using testing::exec;
using testing::scalar;

constexpr std::uintmax_t kMegabyte = 1 << 20;

Connection open_with_table(const std::string& path) {
  auto conn = db_open_file(path);
  EXPECT_TRUE(conn.ok()) << conn.error().text();
  exec(*conn, "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, b BLOB NOT NULL)");
  return std::move(conn).value();
}

TEST(WalCheckpoint, ALargeCommitIsCheckpointedInTheBackground) {
  testing::TempDir dir;
  const std::string path = dir.file("w.sqlite");
  Connection conn = open_with_table(path);
  const std::uintmax_t before = fs::file_size(path);
  const std::uint64_t runs = wal_background_checkpoints();
  // 6 MB is about 1,500 pages of 4 KiB: past the background threshold,
  // far from the inline one.
  exec(conn, "INSERT INTO t (id, b) VALUES (1, randomblob(6 * 1024 * 1024))");
  // Only a checkpoint writes the new pages into the database file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((fs::file_size(path) < before + 6 * kMegabyte || wal_background_checkpoints() == runs) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(fs::file_size(path), before + 6 * kMegabyte);
  EXPECT_GT(wal_background_checkpoints(), runs);
  EXPECT_EQ(scalar(conn, "SELECT length(b) FROM t WHERE id = 1"), std::to_string(6 * kMegabyte));
}

TEST(WalCheckpoint, TheLogStaysBoundedOverManySaves) {
  testing::TempDir dir;
  const std::string path = dir.file("w.sqlite");
  Connection conn = open_with_table(path);
  exec(conn, "INSERT INTO t (id, b) VALUES (1, x'00')");
  const auto page = static_cast<std::uintmax_t>(std::stoll(scalar(conn, "PRAGMA page_size")));
  // Each commit replaces a megabyte (and secure_delete zeroes the old one):
  // without checkpoints the log would reach well over 100 MB.
  std::uintmax_t largest = 0;
  for (int i = 0; i < 60; ++i) {
    exec(conn, "UPDATE t SET b = randomblob(1024 * 1024) WHERE id = 1");
    largest = std::max(largest, fs::file_size(path + "-wal"));
  }
  EXPECT_LE(largest, static_cast<std::uintmax_t>(kWalInlinePages) * (page + 24) + 4 * kMegabyte);
}

TEST(WalCheckpoint, ACommitOnlyInTheLogSurvivesAReopen) {
  testing::TempDir dir;
  const std::string path = dir.file("w.sqlite");
  Connection conn = open_with_table(path);
  exec(conn, "INSERT INTO t (id, b) VALUES (7, x'c0ffee')");
  ASSERT_GT(fs::file_size(path + "-wal"), 0u);
  // The files as a crash would leave them: the database and its log, no
  // shared index.
  const std::string copy = dir.file("copy.sqlite");
  fs::copy_file(path, copy);
  fs::copy_file(path + "-wal", copy + "-wal");
  {
    auto reopened = db_open_file(copy);
    ASSERT_TRUE(reopened.ok()) << reopened.error().text();
    EXPECT_EQ(scalar(*reopened, "SELECT hex(b) FROM t WHERE id = 7"), "C0FFEE");
  }
  conn.close();
  auto again = db_open_file(path);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(scalar(*again, "SELECT hex(b) FROM t WHERE id = 7"), "C0FFEE");
}

}  // namespace
}  // namespace corvane::db
