// The database lock: errors of a work pass through, an abnormal end leaves
// the lock failed for good, works of two threads never interleave, and a
// series of holds lets a waiting thread in between two of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/lock.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "db_fixture.hpp"
#include "i18n/language.hpp"

namespace corvane::db {
namespace {

// The connection moves into the lock, and from then on the tests reach it only through the lock.
DbLock make_lock(const std::string& path) {
  auto conn = db_open_file(path);
  EXPECT_TRUE(conn.ok());
  return DbLock(std::move(conn).value());
}

TEST(DbLockTest, WorkErrorsPassThroughUnchanged) {
  testing::TempDir dir;
  DbLock lock = make_lock(dir.file("l.sqlite"));
  // Error messages follow the interface language; 1 selects English for the texts compared below.
  LanguageOverride en(1);
  // A query without a row is an error of its own, not_found, distinct from the db error that
  // faulty SQL gives.
  auto missing = with_db(lock, [](Connection& c) { return c.query_int("SELECT 1 FROM agents WHERE id = 'x'"); });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message, "The record doesn't exist.");
  auto bad = with_db(lock, [](Connection& c) { return c.query_int("SELECT nope FROM agents"); });
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), app_error_db("no such column: nope"));
  // Both errors came back as ordinary results, so the lock still serves this third access.
  auto ok = schema_version(lock);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, kSchemaVersion);
}

TEST(DbLockTest, AbnormalEndLeavesEveryLaterAccessFailing) {
  testing::TempDir dir;
  DbLock lock = make_lock(dir.file("l.sqlite"));
  // The exception does two things: it marks the lock failed and still reaches the caller of
  // with_db.
  EXPECT_THROW((void)with_db(lock,
                             [](Connection& c) -> Status {
                               (void)c.execute_batch("INSERT INTO settings VALUES ('k', '1')");
                               throw std::runtime_error("boom");
                             }),
               std::runtime_error);
  EXPECT_TRUE(lock.failed());
  std::atomic<int> ran{0};
  // Languages 1, 2 and 3 have their own text; 0 is Romanian, and the unknown 9 falls back to it.
  for (std::uint8_t lang : {std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{9}}) {
    LanguageOverride o(lang);
    auto r = with_db(lock, [&](Connection& c) {
      ++ran;
      return c.query_int("SELECT count(*) FROM settings");
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "internal");
    const char* expected = lang == 1   ? "The database connection is locked."
                           : lang == 2 ? "La connessione al database è bloccata."
                           : lang == 3 ? "La conexión con la base de datos está bloqueada."
                                       : "Conexiunea la baza de date este blocată.";
    EXPECT_EQ(r.error().message, expected);
  }
  // A failed lock refuses before calling the work, so the counter never moves.
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(schema_version(lock).ok());
  // The lock itself is free: taking it does not hang.
  EXPECT_FALSE(db_lock(lock).ok());
}

// Only an exception that leaves the work fails the lock; one handled inside it doesn't count.
TEST(DbLockTest, ExceptionCaughtInsideTheWorkIsNotAbnormal) {
  testing::TempDir dir;
  DbLock lock = make_lock(dir.file("l.sqlite"));
  auto r = with_db(lock, [](Connection&) -> Result<int> {
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
    return 1;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(lock.failed());
}

TEST(DbLockTest, TwoThreadsNeverInterleave) {
  testing::TempDir dir;
  DbLock lock = make_lock(dir.file("l.sqlite"));
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto worker = [&](int id) {
    for (int i = 0; i < 300; ++i) {
      auto r = with_db(lock, [&](Connection& c) -> Status {
        // fetch_add returns the count before the addition, so anything but 0 means the other
        // thread is inside its work.
        if (inside.fetch_add(1) != 0) overlap = true;
        // A read-modify-write that would lose updates if two works overlapped.
        CV_TRY(n, c.query_int("SELECT coalesce(max(CAST(value AS INTEGER)), 0) FROM settings WHERE key = 'n'"));
        // Giving up the processor between read and write makes an overlap likely to show if the
        // lock allowed one.
        std::this_thread::yield();
        CV_TRY(changed, c.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('n', ?1)",
                                  std::to_string(n + 1)));
        (void)changed;
        inside.fetch_sub(1);
        return {};
      });
      ASSERT_TRUE(r.ok()) << id << ": " << r.error().text();
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  EXPECT_FALSE(overlap.load());
  auto n = with_db(lock, [](Connection& c) { return c.query_int("SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'n'"); });
  ASSERT_TRUE(n.ok());
  // Two threads add 1 three hundred times each, starting from 0. A lost update would leave less
  // than 600.
  EXPECT_EQ(*n, 600);
}

// A thread that waits while another holds the lock has it before the
// holder's next hold when the holder lets waiters in; with nobody waiting
// that returns at once.
TEST(DbLockTest, WaitersHaveTheLockBetweenTwoHolds) {
  testing::TempDir dir;
  DbLock lock = make_lock(dir.file("l.sqlite"));
  const auto start = std::chrono::steady_clock::now();
  lock.let_waiters_in(std::chrono::minutes(1));
  // The limit given was one minute, so returning within 30 seconds shows that the call didn't sit
  // out its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // Needs no mutex of its own: each push happens while the pushing thread holds the lock.
  std::vector<int> order;
  std::thread waiter;
  {
    auto held = lock.lock();
    ASSERT_TRUE(held.ok());
    // Started while `held` is alive, so the thread has to queue. The loop after it waits until the
    // lock reports a waiter; without that, 1 could be pushed before anybody waits and the order
    // would prove nothing.
    waiter = std::thread([&] {
      auto g = lock.lock();
      ASSERT_TRUE(g.ok());
      order.push_back(2);
    });
    while (!lock.has_waiters()) std::this_thread::yield();
    order.push_back(1);
  }
  // `held` has been released at the brace above, which the waiter needs. Without this call the
  // same thread could take the lock again first and the order would be 1, 3, 2.
  lock.let_waiters_in(std::chrono::minutes(1));
  {
    auto again = lock.lock();
    ASSERT_TRUE(again.ok());
    order.push_back(3);
  }
  waiter.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(lock.has_waiters());
}

}  // namespace
}  // namespace corvane::db
