// The tree answer kept with its connection: asked again with nothing changed
// it is the same bytes without a read of the tables; after any change, by
// this connection or another, committed or rolled back, rows or schema, it
// is read afresh and equals what a read on the connection sees.
#include <gtest/gtest.h>

#include <functional>

#include "db/connection_memo.hpp"
#include "db/db_fixture.hpp"
#include "db/open.hpp"
#include "commands/knowledge/tree.hpp"
#include "knowledge_store/knowledge_fixture.hpp"

namespace corvane::knowledge {
namespace {

using db::testing::exec;

using db::testing::store_open;

// Counts the statements that read the knowledge tables.
int table_reads_traced(unsigned, void* ctx, void* stmt, void*) {
  const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (sql.find("documents") != std::string_view::npos || sql.find("knowledge_folders") != std::string_view::npos)
    ++*static_cast<int*>(ctx);
  return 0;
}

// A seeded file and the connection whose answers are kept; one thread.
class Store {
 public:
  Store() : path_(dir_.file("corvane.sqlite")), own_(store_open(path_)) {
    exec(conn(),
         "INSERT INTO knowledge_folders (id, parent_id, name, sort, created_at, updated_at) VALUES "
         "('f1', NULL, 'Prețuri', 0, 1, 1), ('f2', 'f1', 'Vechi', 0, 1, 1), ('f3', NULL, 'Alte', 1, 1, 1);"
         "INSERT INTO documents (id, name, kind, source, size_bytes, created_at, updated_at, modified_at, folder_id, "
         "deleted_at) VALUES ('d1', 'Unu', 'md', '', 10, 1, 1, 1, 'f1', NULL), "
         "('d2', 'Doi', 'md', '', 10, 2, 2, 2, NULL, NULL), ('d3', 'Trei', 'txt', '', 10, 3, 3, 3, 'f2', 9)");
    sqlite3_trace_v2(conn().raw(), SQLITE_TRACE_STMT, table_reads_traced, &reads);
  }

  db::Connection& conn() { return own_.lock()->conn(); }
  db::DbLock* lock() { return &own_; }
  std::string tree() { return tree_of(own_); }
  // What this connection reads with nothing kept: inside a transaction.
  std::string tree_read_afresh() {
    exec(conn(), "BEGIN");
    std::string out = tree();
    exec(conn(), "ROLLBACK");
    return out;
  }
  std::string tree_on_new_connection() {
    db::DbLock other(store_open(path_));
    return tree_of(other);
  }
  db::Connection other_connection() { return store_open(path_); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  static std::string tree_of(db::DbLock& lock) { return db::testing::tree_answer(lock); }

  int reads = 0;

 private:
  db::testing::TempDir dir_;
  std::string path_;
  db::DbLock own_;
};

TEST(TreeMemo, AnUnchangedDatabaseAnswersTheSameBytesWithoutReadingTheTables) {
  Store s;
  const std::string first = s.tree();
  ASSERT_GT(s.reads, 0);
  s.reads = 0;
  EXPECT_EQ(s.tree(), first);
  EXPECT_EQ(s.tree(), first);
  EXPECT_EQ(s.reads, 0);
  EXPECT_EQ(first, s.tree_on_new_connection());
  // (Opening it may have written: its checks at open.)
  EXPECT_EQ(s.tree(), first);
  // A write that changes no row changes nothing either.
  exec(s.conn(), "UPDATE documents SET name = 'x' WHERE id = 'nope'");
  s.reads = 0;
  EXPECT_EQ(s.tree(), first);
  EXPECT_EQ(s.reads, 0);
}

TEST(TreeMemo, EveryKindOfChangeIsReadAfresh) {
  struct Case {
    const char* what;
    std::function<void(Store& s, db::Connection& other)> change;
  };
  const Case cases[] = {
      {"a row changed through this connection",
       [](Store& s, db::Connection&) { exec(s.conn(), "UPDATE documents SET name = 'Nou' WHERE id = 'd1'"); }},
      {"a row added by another connection",
       [](Store&, db::Connection& other) {
         exec(other, "INSERT INTO documents (id, name, kind, source, created_at, updated_at, modified_at) "
                     "VALUES ('d4', 'Patru', 'md', '', 4, 4, 4)");
       }},
      {"a folder trashed in another connection's transaction",
       [](Store&, db::Connection& other) {
         exec(other, "BEGIN; UPDATE knowledge_folders SET deleted_at = 50 WHERE id = 'f3'; COMMIT");
       }},
      {"a migration on this connection that counts no row",
       [](Store& s, db::Connection&) {
         exec(s.conn(), "ALTER TABLE knowledge_folders RENAME COLUMN name TO old_name;"
                        "ALTER TABLE knowledge_folders ADD COLUMN name TEXT NOT NULL DEFAULT 'Mutat'");
       }},
      {"the same migration on another connection",
       [](Store&, db::Connection& other) {
         exec(other, "ALTER TABLE knowledge_folders RENAME COLUMN name TO old_name;"
                     "ALTER TABLE knowledge_folders ADD COLUMN name TEXT NOT NULL DEFAULT 'Mutat'");
       }},
      {"a temporary table hiding the folders",
       [](Store& s, db::Connection&) {
         exec(s.conn(), "CREATE TEMP TABLE knowledge_folders AS SELECT * FROM main.knowledge_folders WHERE id <> 'f3'");
       }},
      {"rows copied in from an attached file",
       [](Store& s, db::Connection&) {
         exec(s.conn(), "ATTACH '" + s.file("other.sqlite") + "' AS other;"
                        "CREATE TABLE other.documents AS SELECT * FROM main.documents WHERE id = 'd2';"
                        "UPDATE other.documents SET id = 'd5', created_at = 5");
         const std::string before = s.tree();
         exec(s.conn(), "INSERT INTO main.documents SELECT * FROM other.documents; DETACH other");
         EXPECT_NE(s.tree(), before);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store s;
    db::Connection other = s.other_connection();
    const std::string before = s.tree();
    s.reads = 0;
    ASSERT_EQ(s.tree(), before);
    ASSERT_EQ(s.reads, 0);  // kept
    c.change(s, other);
    const std::string after = s.tree();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, s.tree_read_afresh());
  }
}

TEST(TreeMemo, AnAttachedFileAloneChangesNothing) {
  Store s;
  const std::string before = s.tree();
  exec(s.conn(), "ATTACH '" + s.file("other.sqlite") + "' AS other;"
                 "CREATE TABLE other.knowledge_folders (id TEXT)");
  EXPECT_EQ(s.tree(), before);
  EXPECT_EQ(s.tree_read_afresh(), before);
}

TEST(TreeMemo, ATransactionRolledBackLeavesTheCommittedAnswer) {
  Store s;
  const std::string before = s.tree();
  // Inside the transaction the tree shows its changes, and keeps nothing.
  exec(s.conn(), "BEGIN; UPDATE documents SET name = 'Anulat' WHERE id = 'd1'");
  const std::string inside = s.tree();
  EXPECT_NE(inside.find("Anulat"), std::string::npos);
  EXPECT_EQ(s.tree(), inside);
  exec(s.conn(), "ROLLBACK");
  EXPECT_EQ(s.tree(), before);
  // Rolled back after the answer was kept: no counter goes back, but the
  // log of changes in the file holds nothing new, so nothing is read.
  exec(s.conn(), "BEGIN; UPDATE documents SET name = 'Anulat' WHERE id = 'd1'; ROLLBACK");
  s.reads = 0;
  EXPECT_EQ(s.tree(), before);
  EXPECT_EQ(s.reads, 0);
  // Another connection's write is seen once it commits.
  db::Connection other = s.other_connection();
  exec(other, "BEGIN IMMEDIATE; UPDATE documents SET name = 'Neterminat' WHERE id = 'd2'");
  EXPECT_EQ(s.tree(), before);
  exec(other, "COMMIT");
  EXPECT_NE(s.tree().find("Neterminat"), std::string::npos);
}

TEST(TreeMemo, AConnectionOpenedAfterAnotherClosedReadsItsOwnFile) {
  // A new connection may get a closed one's address: the kept answers went
  // with the closed one.
  Store s;
  const std::string first = s.tree();
  for (int round = 0; round < 3; ++round) {
    {
      db::DbLock seeded(store_open(s.file("corvane.sqlite")));
      EXPECT_EQ(Store::tree_of(seeded), first);
    }
    db::DbLock empty(store_open(s.file("empty-" + std::to_string(round) + ".sqlite")));
    EXPECT_EQ(Store::tree_of(empty), R"({"folders":[],"documents":[],"trash_count":0,"pinned_max_chars":6000})");
  }
  EXPECT_EQ(s.tree(), first);
}

TEST(TreeMemo, AFailedReadKeepsNothing) {
  Store s;
  const std::string before = s.tree();
  // A name stored as bytes is refused by the reader of the documents.
  exec(s.conn(), "UPDATE documents SET name = X'FF' WHERE id = 'd1'");
  EXPECT_FALSE(db_knowledge_tree_step(*s.lock()).ok());
  EXPECT_FALSE(db_knowledge_tree_step(*s.lock()).ok());
  exec(s.conn(), "UPDATE documents SET name = 'Unu' WHERE id = 'd1'");
  EXPECT_EQ(s.tree(), before);
  EXPECT_EQ(s.tree(), s.tree_read_afresh());
}

}  // namespace
}  // namespace corvane::knowledge
