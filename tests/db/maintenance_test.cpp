// Maintenance: incremental vacuum in rounds of 512 pages, the one-time
// conversion of old files (postponed by a live call), the WAL truncated.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/wait_until.hpp"
#include "db/maintenance.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "db_fixture.hpp"

namespace corvane::db {
namespace {

using testing::scalar;

std::int64_t free_pages(DbLock& lock) {
  auto r = with_db(lock, [](Connection& c) { return c.query_int("PRAGMA freelist_count"); });
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : -1;
}

// Fills the knowledge tables with about `bytes` of embeddings, then deletes
// them, leaving their pages free.
void fill_and_delete(DbLock& lock, int bytes) {
  auto st = with_db(lock, [&](Connection& c) -> Status {
    CV_CHECK(c.execute_batch(
        "INSERT INTO documents (id, name, kind, source, created_at, updated_at) VALUES ('d', 'D', 'txt', '', 1, 1)"));
    for (int i = 0; i < bytes / 8192; ++i) {
      CV_TRY(n, c.execute("INSERT INTO chunks (doc_id, idx, text, embedding) VALUES ('d', ?1, 'x', zeroblob(8192))", i));
      (void)n;
    }
    return c.execute_batch("DELETE FROM documents");
  });
  ASSERT_TRUE(st.ok()) << st.error().text();
}

TEST(Maintenance, NoFreePagesRunsOneRoundThenCheckpoint) {
  testing::TempDir dir;
  auto conn = db_open_file(dir.file("m.sqlite"));
  ASSERT_TRUE(conn.ok());
  DbLock lock(std::move(conn).value());
  auto report = db_maintenance_run(lock);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_FALSE(report->converted);
  EXPECT_EQ(report->rounds, 1);
  EXPECT_EQ(std::filesystem::file_size(dir.file("m.sqlite-wal")), 0u);
}

TEST(Maintenance, FreesPagesInRoundsAndTruncatesTheLog) {
  testing::TempDir dir;
  auto conn = db_open_file(dir.file("m.sqlite"));
  ASSERT_TRUE(conn.ok());
  DbLock lock(std::move(conn).value());
  fill_and_delete(lock, 8 * 1024 * 1024);
  const std::int64_t before = free_pages(lock);
  ASSERT_GT(before, 3 * kVacuumPagesPerRound);  // at least four rounds
  ASSERT_GT(std::filesystem::file_size(dir.file("m.sqlite-wal")), 0u);
  // The pages reach the file itself only once a checkpoint has run; the
  // background one may not have yet, so one runs here (again while that one
  // holds the log: the first column says busy).
  bool failed = false;
  corvane::testing::wait_until([&] {
    auto busy = with_db(lock, [](Connection& c) { return c.query_int("PRAGMA wal_checkpoint(PASSIVE)"); });
    failed = !busy.ok();
    return failed || *busy == 0;
  });
  ASSERT_FALSE(failed);
  ASSERT_GT(std::filesystem::file_size(dir.file("m.sqlite-wal")), 0u);
  const auto size_before = std::filesystem::file_size(dir.file("m.sqlite"));

  auto report = db_maintenance_run(lock);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->rounds, (before + kVacuumPagesPerRound - 1) / kVacuumPagesPerRound);
  EXPECT_EQ(free_pages(lock), 0);
  EXPECT_EQ(std::filesystem::file_size(dir.file("m.sqlite-wal")), 0u);
  EXPECT_LT(std::filesystem::file_size(dir.file("m.sqlite")), size_before);
  EXPECT_TRUE(db_maintenance(lock).ok());
}

TEST(Maintenance, OldFileConvertedOnlyWithoutLiveCalls) {
  testing::TempDir dir;
  const std::string path = dir.file("old.sqlite");
  {
    // A file made before incremental mode: its tables exist without it.
    auto plain = testing::open_plain(path);
    ASSERT_TRUE(migrate_to(plain, 23).ok());
  }
  auto conn = db_open_file(path);
  ASSERT_TRUE(conn.ok());
  DbLock lock(std::move(conn).value());
  auto mode = [&] {
    auto r = with_db(lock, [](Connection& c) { return c.query_int("PRAGMA auto_vacuum"); });
    return r.ok() ? *r : -1;
  };
  ASSERT_EQ(mode(), 0);
  ASSERT_TRUE(with_db(lock, [](Connection& c) {
                return c.execute_batch("INSERT INTO calls (id, source, status, started_at) VALUES ('c1', 'sip', 'live', 1)");
              }).ok());
  auto first = db_maintenance_run(lock);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->converted);
  EXPECT_EQ(first->rounds, 0);
  EXPECT_EQ(mode(), 0);
  EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);  // the checkpoint still runs

  ASSERT_TRUE(with_db(lock, [](Connection& c) {
                return c.execute_batch("UPDATE calls SET status = 'hangup'");
              }).ok());
  auto second = db_maintenance_run(lock);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_TRUE(second->converted);
  EXPECT_EQ(mode(), 2);
  EXPECT_EQ(second->rounds, 0);
}

TEST(Maintenance, FailedLockStopsAtOnce) {
  testing::TempDir dir;
  auto conn = db_open_file(dir.file("m.sqlite"));
  ASSERT_TRUE(conn.ok());
  DbLock lock(std::move(conn).value());
  EXPECT_THROW((void)with_db(lock, [](Connection&) -> Status { throw std::runtime_error("x"); }), std::runtime_error);
  auto r = db_maintenance(lock);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "internal");
}

}  // namespace
}  // namespace corvane::db
