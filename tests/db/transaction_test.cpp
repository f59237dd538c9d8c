// Store transactions: all or nothing, a failing COMMIT reported, and the
// folder reorder runner.
#include <gtest/gtest.h>

#include "db/open.hpp"
#include "db/transaction.hpp"
#include "db_fixture.hpp"
#include "i18n/language.hpp"

namespace corvane::db {
namespace {

using testing::scalar;

// Each test works on a fresh file behind a DbLock, with three folders that share sort 5, so a
// reorder or a lost rollback shows in the rows. Results are read back through the same lock,
// except after it has failed.
class Transactions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db_open_file(dir_.file("t.sqlite"));
    ASSERT_TRUE(conn.ok());
    lock_ = std::make_unique<DbLock>(std::move(conn).value());
    ASSERT_TRUE(with_db(*lock_, [](Connection& c) {
                  return c.execute_batch(
                      "INSERT INTO knowledge_folders (id, name, sort, created_at, updated_at) VALUES "
                      "('f1', 'A', 5, 1, 1), ('f2', 'B', 5, 1, 1), ('f3', 'C', 5, 1, 1)");
                }).ok());
  }
  // Reads one value under its own hold of the lock. An error comes back as its text, so a failed
  // comparison prints the cause.
  std::string q(const std::string& sql) {
    auto r = with_db(*lock_, [&](Connection& c) -> Result<std::string> { return scalar(c, sql); });
    return r.ok() ? *r : r.error().text();
  }
  // Outlives the lock and the connection inside it, as members are destroyed in reverse order.
  testing::TempDir dir_;
  std::unique_ptr<DbLock> lock_;
};

TEST_F(Transactions, FailingBodyLeavesNothing) {
  auto r = with_transaction(*lock_, [](Connection& c) -> Status {
    // Changes all three rows first, so the rollback has something to undo.
    CV_TRY(n, c.execute("UPDATE knowledge_folders SET name = 'changed'"));
    (void)n;
    // The body's own error must reach the caller unchanged, hence the check for "not_found" below.
    return app_error_db_no_rows();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "not_found");
  EXPECT_EQ(q("SELECT count(*) FROM knowledge_folders WHERE name = 'changed'"), "0");
  EXPECT_EQ(q("SELECT 1"), "1");  // the lock is usable and no transaction is left open
  EXPECT_FALSE(lock_->failed());
}

TEST_F(Transactions, FailingCommitIsADbError) {
  LanguageOverride en(1);
  auto r = with_transaction(*lock_, [](Connection& c) -> Result<int> {
    // Foreign keys checked at COMMIT: the row is accepted now, refused then.
    CV_CHECK(c.execute_batch("PRAGMA defer_foreign_keys = ON"));
    // No call has the key 999, yet the insert passes and the body returns a value; the commit
    // alone can refuse it.
    CV_TRY(n, c.execute("INSERT INTO call_turns (call_key, idx, role, text, at_ms) VALUES (999, 0, 'tool', 'x', 1)"));
    return static_cast<int>(n);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "db");
  EXPECT_EQ(r.error().message, "Database error: FOREIGN KEY constraint failed");
  // SQLite keeps a transaction open when its COMMIT fails on a foreign key. This read uses the
  // same connection and would still see the row without a rollback.
  EXPECT_EQ(q("SELECT count(*) FROM call_turns"), "0");
}

TEST_F(Transactions, ThrowingBodyRollsBackAndFailsTheLock) {
  EXPECT_THROW((void)with_transaction(*lock_,
                                      [](Connection& c) -> Status {
                                        (void)c.execute_batch("DELETE FROM knowledge_folders");
                                        throw std::logic_error("bug");
                                      }),
               std::logic_error);
  // An exception marks the lock as failed, whereas an error returned by the body leaves it usable.
  EXPECT_TRUE(lock_->failed());
  // A second connection to the same file reads the committed state without going through the
  // failed lock.
  auto plain = testing::open_plain(dir_.file("t.sqlite"));
  EXPECT_EQ(scalar(plain, "SELECT count(*) FROM knowledge_folders"), "3");
}

TEST_F(Transactions, FolderReorder) {
  // The new sort is the position in the list. The unknown id is no error but still uses up
  // position 1, so f3, f1 and f2 get 0, 2 and 3.
  ASSERT_TRUE(tx_folder_reorder(*lock_, {"f3", "missing", "f1", "f2"}).ok());
  EXPECT_EQ(q("SELECT group_concat(id || '=' || sort, ' ') FROM (SELECT * FROM knowledge_folders ORDER BY id)"),
            "f1=2 f2=3 f3=0");
  ASSERT_TRUE(tx_folder_reorder(*lock_, {"f1", "f2", "f3"}).ok());
  EXPECT_EQ(q("SELECT group_concat(id || '=' || sort, ' ') FROM (SELECT * FROM knowledge_folders ORDER BY id)"),
            "f1=0 f2=1 f3=2");
  // An empty order is accepted as nothing to do.
  EXPECT_TRUE(tx_folder_reorder(*lock_, {}).ok());
}

}  // namespace
}  // namespace corvane::db
