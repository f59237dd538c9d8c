// The tree answer kept on the read-only connection, as the program reads it,
// while the edits go through the writer's (or any other) connection: after
// each change it equals a whole read on a new connection, and it was
// brought up to date from the log of changes alone (only the changed
// documents read again) or read whole, as the change asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "db/call_read_lock.hpp"
#include "db/db_fixture.hpp"
#include "db/knowledge_changes.hpp"
#include "db/migrations.hpp"
#include "db/open.hpp"
#include "commands/knowledge/tree.hpp"
#include "knowledge/tree_answer.hpp"
#include "knowledge_store/knowledge_fixture.hpp"

namespace corvane::knowledge {
namespace {

using db::testing::exec;
using db::testing::scalar;

using db::testing::store_open;

// Counts, on the reader, the statements of whole reads (the folders are
// read only by those) and the documents read one by one.
struct Traced {
  int whole = 0;
  int single = 0;
};
// SQLite calls this as each statement starts on the traced connection. sqlite3_sql gives the text
// with its placeholders still in it, so "?1" can be matched whatever id is bound. The match is on
// exact wording: if the queries behind the tree answer are reworded, these strings must follow or
// the counts stay at 0.
int reads_traced(unsigned, void* ctx, void* stmt, void*) {
  const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  auto* t = static_cast<Traced*>(ctx);
  if (sql.find("FROM knowledge_folders") != std::string_view::npos) ++t->whole;
  if (sql.find("FROM documents WHERE id = ?1") != std::string_view::npos) ++t->single;
  return 0;
}

// One database file with a writer and a separate reader whose statements are counted. Edits go
// through writer(), tree() reads through the reader, and tree_on_new_connection() gives the answer
// to compare with.
class Store {
 public:
  Store() : path_(dir_.file("corvane.sqlite")), writer_(store_open(path_)) {
    // The rows cover the cases that a patch can get wrong: d2, d4 and d6 share created_at 2, so
    // their order rests on a tie; d5 has the stamp 70 of its folder f4, while d3 was trashed alone
    // inside a live folder; d4 has no size, and the name of d6 holds quotes that the answer must
    // escape.
    exec(writer(),
         "INSERT INTO knowledge_folders (id, parent_id, name, sort, created_at, updated_at, deleted_at) VALUES "
         "('f1', NULL, 'Prețuri', 0, 1, 1, NULL), ('f2', 'f1', 'Vechi', 0, 1, 1, NULL), "
         "('f3', NULL, 'Alte', 1, 1, 1, NULL), ('f4', NULL, 'Aruncat', 2, 1, 1, 70);"
         "INSERT INTO documents (id, name, kind, source, size_bytes, created_at, updated_at, modified_at, folder_id, "
         "deleted_at, tags) VALUES ('d1', 'Unu', 'md', '', 10, 1, 1, 1, 'f1', NULL, '[\"a\"]'), "
         "('d2', 'Doi', 'md', '', 10, 2, 2, 2, NULL, NULL, '[]'), ('d3', 'Trei', 'txt', '', 10, 3, 3, 3, 'f2', 9, '[]'), "
         "('d4', 'Patru', 'pdf', '', NULL, 2, 2, 2, 'f3', NULL, '[\"x y\"]'), "
         "('d5', 'Cinci', 'md', '', 10, 5, 5, 5, 'f4', 70, '[]'), ('d6', 'Șase \"ghilimele\"', 'md', '', 1, 2, 2, 2, "
         "NULL, NULL, '[]')");
    auto reads = db::call_read_lock_open(path_);
    EXPECT_TRUE(reads.ok()) << reads.error().text();
    reads_ = std::move(reads).value();
    // Attached once the reader is open, so that statements run while opening are not counted.
    // SQLite keeps the address of traced, so a Store must stay where it was built.
    sqlite3_trace_v2(reads_->lock()->conn().raw(), SQLITE_TRACE_STMT, reads_traced, &traced);
  }

  db::Connection& writer() { return writer_.lock()->conn(); }
  std::string tree() { return tree_of(*reads_); }
  // The connection is new on each call and has no earlier answer to build on, so the result does
  // not depend on the log of changes. It is not traced either, so it leaves the counts alone.
  std::string tree_on_new_connection() {
    db::DbLock other(store_open(path_));
    return tree_of(other);
  }
  db::Connection other_connection() { return store_open(path_); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  static std::string tree_of(db::DbLock& lock) { return db::testing::tree_answer(lock); }

  // Declared ahead of reads_, so it is destroyed after the connection whose callback writes to it.
  Traced traced;

 private:
  // Members are built in this order, which matters: path_ comes from dir_, and writer_ opens
  // path_. Destruction runs backwards, so both connections close before the directory object goes.
  db::testing::TempDir dir_;
  std::string path_;
  db::DbLock writer_;
  std::unique_ptr<db::DbLock> reads_;
};

// What the reader may do after a change: run no counted statement, read changed documents one by
// one, or read the folders again, which happens only in a whole read.
enum class Read { unchanged, patched, whole };

TEST(TreeChanges, EachChangeOnAnotherConnectionIsFollowedExactly) {
  struct Case {
    const char* what;
    Read read;
    std::function<void(Store& s, db::Connection& other)> change;
  };
  // Keeps the pointer and not a copy of the text, so it is meant for string literals, which
  // outlive the stored function.
  auto w = [](const char* sql) { return [sql](Store& s, db::Connection&) { exec(s.writer(), sql); }; };
  // `n` changes of one document's progress in one transaction.
  auto progress_updates = [](std::int64_t n) {
    // Every update is a change of its own for the log even though they commit together, so n
    // decides whether the log still reaches back to the kept answer. The cases below use one n
    // above kKnowledgeChangesKept and one below it.
    return [n](Store& s, db::Connection&) {
      exec(s.writer(), "BEGIN");
      for (std::int64_t i = 0; i < n; ++i)
        exec(s.writer(), "UPDATE documents SET progress = " + std::to_string(i % 100) + " / 100.0 WHERE id = 'd1'");
      exec(s.writer(), "COMMIT");
    };
  };
  // Edits to documents alone are expected to be patched, unless there are too many of them, the
  // log no longer reaches back, or the schema or the rowids may have changed. A committed folder
  // edit asks for a whole read, because a folder can affect documents that were not edited
  // themselves.
  const Case cases[] = {
      {"a document renamed", Read::patched, w("UPDATE documents SET name = 'Nou' WHERE id = 'd1'")},
      {"a document renamed on a second connection to the file", Read::patched,
       [](Store&, db::Connection& other) { exec(other, "UPDATE documents SET name = 'Altul' WHERE id = 'd2'"); }},
      {"a document added at a time another has (ties by table order)", Read::patched,
       w("INSERT INTO documents (id, name, kind, source, created_at, updated_at, modified_at) "
         "VALUES ('d7', 'Șapte', 'md', '', 2, 2, 2)")},
      {"a document made older (it moves down the list)", Read::patched,
       w("UPDATE documents SET created_at = 0 WHERE id = 'd2'")},
      {"a document put in the Trash", Read::patched, w("UPDATE documents SET deleted_at = 80 WHERE id = 'd2'")},
      {"a document back from the Trash", Read::patched, w("UPDATE documents SET deleted_at = NULL WHERE id = 'd3'")},
      {"a document in the Trash with its folder, alone now", Read::patched,
       w("UPDATE documents SET deleted_at = 71 WHERE id = 'd5'")},
      {"a document deleted", Read::patched, w("DELETE FROM documents WHERE id = 'd1'")},
      {"a document moved to another folder", Read::patched, w("UPDATE documents SET folder_id = 'f3' WHERE id = 'd1'")},
      {"a document written again whole (a new rowid)", Read::patched,
       w("INSERT OR REPLACE INTO documents (id, name, kind, source, created_at, updated_at, modified_at) "
         "VALUES ('d4', 'Înlocuit', 'md', '', 2, 9, 9)")},
      {"a document given another id", Read::patched, w("UPDATE documents SET id = 'd9' WHERE id = 'd2'")},
      {"two documents in one transaction", Read::patched,
       w("BEGIN; UPDATE documents SET tags = '[\"nou\"]' WHERE id = 'd4'; "
         "UPDATE documents SET progress = 0.5, status = 'processing' WHERE id = 'd6'; COMMIT")},
      {"a change that writes the same values", Read::patched, w("UPDATE documents SET name = name WHERE id = 'd1'")},
      {"a transaction rolled back", Read::unchanged,
       w("BEGIN; UPDATE documents SET name = 'Anulat' WHERE id = 'd1'; "
         "UPDATE knowledge_folders SET name = 'Anulat' WHERE id = 'f1'; ROLLBACK")},
      {"a folder renamed", Read::whole, w("UPDATE knowledge_folders SET name = 'Redenumit' WHERE id = 'f3'")},
      {"a folder put in the Trash with its document", Read::whole,
       w("BEGIN; UPDATE knowledge_folders SET deleted_at = 90 WHERE id = 'f3'; "
         "UPDATE documents SET deleted_at = 90 WHERE id = 'd4'; COMMIT")},
      {"a folder deleted (its documents lose it)", Read::whole, w("DELETE FROM knowledge_folders WHERE id = 'f2'")},
      {"a folder added", Read::whole,
       w("INSERT INTO knowledge_folders (id, parent_id, name, sort, created_at, updated_at) "
         "VALUES ('f5', NULL, 'Nou', 5, 1, 1)")},
      {"more documents changed than are read one by one", Read::whole,
       [](Store& s, db::Connection&) {
         exec(s.writer(), "BEGIN");
         // Runs to the limit inclusive, so one document more is inserted than the reader will read
         // singly.
         for (std::size_t i = 0; i <= kTreeMostChangedDocuments; ++i)
           exec(s.writer(), "INSERT INTO documents (id, name, kind, source, created_at, updated_at, modified_at) "
                            "VALUES ('n" + std::to_string(i) + "', 'N', 'md', '', 4, 4, 4)");
         exec(s.writer(), "COMMIT");
       }},
      {"one document changed so often that the log was trimmed past the kept answer", Read::whole,
       progress_updates(db::kKnowledgeChangesKept + 256)},
      {"one document changed often, the log still whole", Read::patched,
       progress_updates(db::kKnowledgeChangesKept - 256)},
      {"the log emptied by hand, then a change", Read::whole,
       w("DELETE FROM knowledge_changes; UPDATE documents SET name = 'După' WHERE id = 'd1'")},
      {"a migration (a column added)", Read::whole,
       w("ALTER TABLE documents ADD COLUMN extra TEXT; UPDATE documents SET name = 'Migrat' WHERE id = 'd1'")},
      {"the file vacuumed (rowids may be given anew)", Read::whole,
       w("DELETE FROM documents WHERE id = 'd1'; VACUUM")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new file, so a trimmed log or an added column can't affect the next case.
    Store s;
    db::Connection other = s.other_connection();
    // The first read builds the kept answer; without it there would be nothing to patch and each
    // case would read whole. The check after it makes sure that the counting works at all, as
    // otherwise the zeros expected later would prove nothing.
    const std::string before = s.tree();
    ASSERT_GT(s.traced.whole, 0);
    ASSERT_EQ(s.tree(), before);
    c.change(s, other);
    // Cleared after the change, so that the counts belong to the next read alone.
    s.traced = {};
    const std::string after = s.tree();
    // Checked for each kind of read: the counts tell how the answer was reached, and this tells
    // that it is right.
    EXPECT_EQ(after, s.tree_on_new_connection());
    switch (c.read) {
      case Read::unchanged:
        EXPECT_EQ(after, before);
        EXPECT_EQ(s.traced.whole + s.traced.single, 0);
        break;
      case Read::patched:
        EXPECT_EQ(s.traced.whole, 0);
        // Only a lower bound, since the number of documents read depends on the case: a rename
        // touches one, a transaction may touch two.
        EXPECT_GT(s.traced.single, 0);
        break;
      case Read::whole:
        EXPECT_GT(s.traced.whole, 0);
        break;
    }
    // And kept again: asked once more, nothing is read.
    s.traced = {};
    // The refreshed answer has to be kept together with its new place in the log. If that place
    // were not moved on, the same changes would be read again here.
    EXPECT_EQ(s.tree(), after);
    EXPECT_EQ(s.traced.whole + s.traced.single, 0);
  }
}

TEST(TreeChanges, AnUncommittedChangeIsNotSeenUntilItCommits) {
  Store s;
  const std::string before = s.tree();
  // The change is made but not committed, so the reader must still give the old answer, and must
  // not mark the change as seen, or it would miss it after the COMMIT.
  exec(s.writer(), "BEGIN IMMEDIATE; UPDATE documents SET name = 'Neterminat' WHERE id = 'd2'");
  EXPECT_EQ(s.tree(), before);
  exec(s.writer(), "COMMIT");
  const std::string after = s.tree();
  EXPECT_NE(after.find("Neterminat"), std::string::npos);
  EXPECT_EQ(after, s.tree_on_new_connection());
}

TEST(TreeChanges, ATemporaryTableOverTheDocumentsIsReadWhole) {
  // The writer's connection reads its own temporary table: its changes are
  // in no log.
  Store s;
  // A temporary table is visible only on the connection that made it, so this test asks for the
  // tree on that same connection instead of the reader.
  db::DbLock writer(s.other_connection());
  db::Connection& conn = writer.lock()->conn();
  // SQLite looks up an unqualified name among temporary tables first, so from here on "documents"
  // means this copy for the tree query too.
  exec(conn, "CREATE TEMP TABLE documents AS SELECT * FROM main.documents");
  const std::string first = Store::tree_of(writer);
  exec(conn, "UPDATE temp.documents SET name = 'Temporar' WHERE id = 'd1'");
  const std::string second = Store::tree_of(writer);
  // main.documents has not changed, so an answer kept on the strength of the log would still show
  // the old name.
  EXPECT_NE(second.find("Temporar"), std::string::npos);
  EXPECT_NE(second, first);
}

TEST(TreeChanges, AFileFromBeforeTheLogIsReadWholeThenFollowed) {
  db::testing::TempDir dir;
  const std::string path = dir.file("old.sqlite");
  {
    // Builds the file at an older schema and fills it before the log exists. The block ends the
    // plain connection's life before store_open brings the file up to date.
    auto plain = db::testing::open_plain(path);
    ASSERT_TRUE(db::migrate_to(plain, 35).ok());
    exec(plain, "INSERT INTO documents (id, name, kind, source, created_at, updated_at, modified_at) VALUES "
                "('d1', 'Unu', 'md', '', 1, 1, 1), ('d2', 'Doi', 'md', '', 2, 2, 2)");
  }
  db::DbLock writer(store_open(path));
  // The upgrade leaves a single entry with whole set, so a reader starts with a whole read and not
  // with a log that lacks the earlier rows.
  EXPECT_EQ(scalar(writer.lock()->conn(), "SELECT count(*) || ' ' || max(whole) FROM knowledge_changes"), "1 1");
  auto reads = db::call_read_lock_open(path);
  ASSERT_TRUE(reads.ok());
  const std::string first = Store::tree_of(**reads);
  EXPECT_NE(first.find("\"Doi\""), std::string::npos);
  exec(writer.lock()->conn(), "UPDATE documents SET name = 'Unu nou' WHERE id = 'd1'");
  Traced traced;
  // Attached after the first answer, so the whole read that builds it is not counted and the one
  // changed document gives exactly 1.
  sqlite3_trace_v2((*reads)->lock()->conn().raw(), SQLITE_TRACE_STMT, reads_traced, &traced);
  const std::string second = Store::tree_of(**reads);
  EXPECT_EQ(traced.whole, 0);
  EXPECT_EQ(traced.single, 1);
  EXPECT_EQ(second, Store::tree_of(writer));
  EXPECT_NE(second.find("Unu nou"), std::string::npos);
}

// Many edits of every kind, in random order, each followed on the reader.
TEST(TreeChanges, RandomEditsAreFollowedExactly) {
  Store s;
  // The fixed seed repeats the same edits on each run with the same standard library, so a
  // reported step number can be reached again.
  std::mt19937 gen(7);
  // Gives 0 to n - 1, so n has to be at least 1; ids never runs empty because deletes stop at
  // three documents.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); };
  // Ready-made SQL values: the quotes are part of the text, so that NULL can be pasted in the same
  // way as an id.
  const char* folders[] = {"NULL", "'f1'", "'f2'", "'f3'", "'f4'"};
  // Starts above the seeded d1 to d6 and only grows, so an id is never used for a second document,
  // even after a delete.
  int next_id = 10;
  std::vector<std::string> ids = {"d1", "d2", "d3", "d4", "d5", "d6"};
  (void)s.tree();
  int patched = 0;
  for (int step = 0; step < 300; ++step) {
    const std::string id = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
    const std::string q = "'" + id + "'";
    switch (pick(9)) {
      case 0:
        exec(s.writer(), "UPDATE documents SET name = 'N" + std::to_string(step) + "' WHERE id = " + q);
        break;
      case 1:
        exec(s.writer(), "UPDATE documents SET created_at = " + std::to_string(pick(6)) + " WHERE id = " + q);
        break;
      case 2:
        exec(s.writer(), "UPDATE documents SET deleted_at = " + std::string(pick(2) ? "NULL" : "70") +
                             " WHERE id = " + q);
        break;
      case 3:
        exec(s.writer(), "UPDATE documents SET folder_id = " + std::string(folders[pick(5)]) + " WHERE id = " + q);
        break;
      case 4: {
        const std::string fresh = "d" + std::to_string(next_id++);
        exec(s.writer(), "INSERT INTO documents (id, name, kind, source, created_at, updated_at, modified_at, "
                         "folder_id) VALUES ('" + fresh + "', 'Nou', 'md', '', " + std::to_string(pick(6)) +
                             ", 1, 1, " + folders[pick(5)] + ")");
        ids.push_back(fresh);
        break;
      }
      case 5:
        // Keeps at least three documents, and drops the id from the list so that later steps don't
        // edit a row that is gone.
        if (ids.size() > 3) {
          exec(s.writer(), "DELETE FROM documents WHERE id = " + q);
          ids.erase(std::find(ids.begin(), ids.end(), id));
        }
        break;
      case 6:
        // Writes the row anew under the same id, which changes its rowid and clears its folder and
        // Trash stamp. The id still exists, so the list stays as it is.
        exec(s.writer(), "INSERT OR REPLACE INTO documents (id, name, kind, source, created_at, updated_at, "
                         "modified_at) VALUES (" + q + ", 'Iar', 'txt', '', " + std::to_string(pick(6)) + ", 1, 1)");
        break;
      case 7:
        // Folder edits force a whole read, so they are kept rare: one pick in nine and then one in
        // four, about 8 of the 300 steps. More of them would pull down the count checked at the
        // end.
        if (pick(4) == 0)
          exec(s.writer(), "UPDATE knowledge_folders SET deleted_at = " + std::string(pick(2) ? "NULL" : "70") +
                               " WHERE id = 'f4'");
        break;
      case 8: {
        // Several in one transaction, now and then rolled back.
        exec(s.writer(), "BEGIN; UPDATE documents SET sort = sort + 1 WHERE id = " + q +
                             "; UPDATE documents SET pinned = 1 - pinned WHERE rowid % 2 = 0");
        // Rolls back about one time in three; the reader must then still match the file, with
        // neither update showing.
        exec(s.writer(), pick(3) == 0 ? "ROLLBACK" : "COMMIT");
        break;
      }
    }
    s.traced = {};
    ASSERT_EQ(s.tree(), s.tree_on_new_connection()) << "step " << step;
    // Counts the steps that needed no whole read, including those where nothing was read at all,
    // such as after a rollback.
    if (s.traced.whole == 0) ++patched;
  }
  // Equal answers alone would also come from a reader that read everything each time, so this
  // makes sure that most steps really went through the log.
  EXPECT_GT(patched, 200);
}

}  // namespace
}  // namespace corvane::knowledge
