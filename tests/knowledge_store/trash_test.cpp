// The Trash: putting nodes in with either folder mode, restoring exactly
// what went together, purging, and the automatic emptying's selection.
#include <gtest/gtest.h>

#include "db/knowledge.hpp"
#include "db/knowledge_trash.hpp"
#include "knowledge_store/knowledge_fixture.hpp"

namespace corvane::db {
namespace {

using knowledge::KnowledgeNodeRef;
using testing::KnowledgeDb;

class Trash : public KnowledgeDb {
 protected:
  std::string trash(std::vector<KnowledgeNodeRef> nodes, FolderDeleteMode mode = FolderDeleteMode::all) {
    return in_tx([&] { return knowledge_trash_nodes(conn_, nodes, mode); });
  }
  std::string restore(std::vector<KnowledgeNodeRef> nodes) {
    return in_tx([&] { return knowledge_restore_nodes(conn_, nodes); });
  }
  std::string purge(std::vector<KnowledgeNodeRef> nodes, std::vector<std::string>* purged = nullptr) {
    // The return type is spelled out because the closing "return {}" gives the compiler nothing to
    // deduce it from. The ids are copied out in the order the purge returned them, before in_tx
    // commits.
    return in_tx([&]() -> Status {
      CV_TRY(docs, knowledge_purge_nodes(conn_, nodes));
      if (purged)
        for (const auto& d : docs) purged->push_back(d.id);
      return {};
    });
  }
  // Text comes back in quotes, numbers bare and a missing value as NULL, which is why the tests
  // expect "'p'", "4" and "NULL". Table, column and id are pasted into the SQL as they are, so
  // pass plain names.
  std::string col(const std::string& table, const std::string& column, const std::string& id) {
    return q("SELECT quote(" + column + ") FROM " + table + " WHERE id = '" + id + "'");
  }
};

TEST_F(Trash, MoveToParentLiftsTheLiveContentAndTrashesTheFolderAlone) {
  folder("p", std::nullopt, "P");
  folder("f", std::string("p"), "F");
  folder("sub", std::string("f"), "Sub", 4);
  doc("d1", std::string("f"), "one");
  doc("d2", std::string("f"), "two");
  // Already in the Trash with its own stamp of 50, unlike its two live neighbours, so it must not
  // be lifted with them.
  doc("old", std::string("f"), "old", 50);
  ASSERT_EQ(trash({F("f")}, FolderDeleteMode::move_to_parent), "ok");
  EXPECT_EQ(col("documents", "folder_id", "d1"), "'p'");
  EXPECT_EQ(col("documents", "folder_id", "d2"), "'p'");
  EXPECT_EQ(col("documents", "folder_id", "old"), "'f'");  // already in the Trash: stays under the folder
  EXPECT_EQ(col("knowledge_folders", "parent_id", "sub"), "'p'");
  // Lifting changes the parent and leaves sort and updated_at as they were, unlike a move by the
  // user, which gives a folder a new sort and time.
  EXPECT_EQ(col("knowledge_folders", "sort", "sub"), "4");
  EXPECT_EQ(col("knowledge_folders", "updated_at", "sub"), "100");
  auto items = knowledge_trash_items(conn_);
  ASSERT_TRUE(items.ok());
  // The two items are the folder and "old", which went at another moment and so stands by itself.
  // That is also why the folder shows 0 documents although "old" still lies under it.
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(knowledge_trash_count(conn_).value(), items->size());  // the count agrees with the view
  EXPECT_EQ((*items)[0].id, "f");
  EXPECT_EQ((*items)[0].documents, 0u);
}

TEST_F(Trash, LiftedSubfoldersAreRenamedOnAClash) {
  folder("p", std::nullopt, "P");
  folder("note", std::string("p"), "Note");
  folder("note2", std::string("p"), "Note (2)");
  folder("f", std::string("p"), "Arhiva");
  folder("s1", std::string("f"), "note");
  folder("s2", std::string("f"), "ARHIVA");
  ASSERT_EQ(trash({F("f")}, FolderDeleteMode::move_to_parent), "ok");
  // "note" clashes with "Note" regardless of case and "(2)" is taken too, so the next free number
  // is 3. The subfolder keeps its own spelling.
  EXPECT_EQ(col("knowledge_folders", "name", "s1"), "'note (3)'");
  // The name of the folder being trashed still counts as taken in p, so a subfolder with the same
  // name gets a number as well.
  EXPECT_EQ(col("knowledge_folders", "name", "s2"), "'ARHIVA (2)'");
}

TEST_F(Trash, AllGivesTheSubtreeOneStampAndRestoreBringsBackExactlyThat) {
  folder("f", std::nullopt, "F");
  folder("s", std::string("f"), "S");
  doc("d1", std::string("f"), "one");
  doc("d2", std::string("s"), "two");
  doc("alone", std::string("s"), "alone");
  ASSERT_EQ(trash({D("alone")}), "ok");
  const std::string alone_stamp = col("documents", "deleted_at", "alone");
  // Both calls may fall on the same clock value, and a shared stamp would make "alone" look as if
  // it went with the folder. Moving its stamp back by 10 keeps the two apart.
  testing::exec(conn_, "UPDATE documents SET deleted_at = deleted_at - 10 WHERE id = 'alone'");
  ASSERT_EQ(trash({F("f")}), "ok");
  const std::string stamp = col("knowledge_folders", "deleted_at", "f");
  EXPECT_NE(stamp, "NULL");
  EXPECT_EQ(col("knowledge_folders", "deleted_at", "s"), stamp);
  EXPECT_EQ(col("documents", "deleted_at", "d1"), stamp);
  EXPECT_EQ(col("documents", "deleted_at", "d2"), stamp);
  EXPECT_EQ(col("documents", "folder_id", "d2"), "'s'");
  auto items = knowledge_trash_items(conn_);
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ(knowledge_trash_count(conn_).value(), items->size());  // the count agrees with the view
  // d1 and d2, counted through the subfolder; "alone" has another stamp and is an item of its own.
  EXPECT_EQ((*items)[0].documents, 2u);
  ASSERT_EQ(restore({F("f")}), "ok");
  EXPECT_EQ(q("SELECT count(*) FROM knowledge_folders WHERE deleted_at IS NOT NULL"), "0");
  EXPECT_EQ(col("documents", "deleted_at", "d2"), "NULL");
  EXPECT_NE(col("documents", "deleted_at", "alone"), "NULL");  // went at another moment
  auto left = knowledge_trash_items(conn_);
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(knowledge_trash_count(conn_).value(), left->size());  // the count agrees with the view
  EXPECT_EQ(left->front().id, "alone");
  // The path is built from folders that are live again after the restore, although the document
  // itself is still in the Trash.
  EXPECT_EQ(left->front().location, "F / S");
}

TEST_F(Trash, TrashingTwiceKeepsTheFirstStamp) {
  doc("d", std::nullopt, "D", 123);
  folder("f", std::nullopt, "F", 0, 456);
  // Trashing a node again succeeds without writing. A new stamp would break the link between
  // things that went together, since restore goes by equal stamps.
  ASSERT_EQ(trash({D("d"), F("f")}), "ok");
  EXPECT_EQ(col("documents", "deleted_at", "d"), "123");
  EXPECT_EQ(col("knowledge_folders", "deleted_at", "f"), "456");
  EXPECT_EQ(trash({D("none")}), "not_found: Documentul nu există.");
  EXPECT_EQ(trash({F("none")}), "not_found: Folderul nu există.");
}

TEST_F(Trash, RestoreUnderATrashedParentGoesToTheTopWithAFreeName) {
  // The parent stays in the Trash, so neither child can return to its old place, and both go to
  // the top level instead.
  folder("p", std::nullopt, "P", 0, 10);
  folder("f", std::string("p"), "Oferte", 0, 20);
  folder("live", std::nullopt, "oferte");
  folder("live2", std::nullopt, "Oferte (2)");
  doc("d", std::string("p"), "D", 30);
  ASSERT_EQ(restore({F("f"), D("d")}), "ok");
  EXPECT_EQ(col("knowledge_folders", "parent_id", "f"), "NULL");
  // At the top level "oferte" and "Oferte (2)" are already live, so the first free form of the
  // name is "Oferte (3)".
  EXPECT_EQ(col("knowledge_folders", "name", "f"), "'Oferte (3)'");
  EXPECT_EQ(col("knowledge_folders", "deleted_at", "f"), "NULL");
  EXPECT_EQ(col("documents", "folder_id", "d"), "NULL");
  EXPECT_EQ(col("documents", "deleted_at", "d"), "NULL");
  EXPECT_EQ(restore({F("none")}), "not_found: Folderul nu există.");
}

TEST_F(Trash, TrashAndRestoreLeaveTimesAndSortAlone) {
  folder("f", std::nullopt, "F", 3);
  doc("d", std::string("f"), "D");
  // The dump holds sort and every time column of both tables, so a round trip that renewed any of
  // them would show here.
  const std::string before = dump();
  ASSERT_EQ(trash({F("f")}), "ok");
  ASSERT_EQ(restore({F("f")}), "ok");
  EXPECT_EQ(dump(), before);
}

TEST_F(Trash, PurgingALiveDocumentKeepsNothingOfTheCall) {
  doc("t", std::nullopt, "T", 5);
  doc("live", std::nullopt, "Viu");
  folder("lf", std::nullopt, "Viu F");
  const std::string before = dump();
  // t is a valid purge and comes first, so a call that gave up at the live document without
  // undoing its work would lose t.
  EXPECT_EQ(purge({D("t"), D("live")}), "invalid_input: „Viu” nu e în Coș.");
  EXPECT_EQ(purge({D("t"), F("lf")}), "invalid_input: Folderul „Viu F” nu e în Coș.");
  EXPECT_EQ(dump(), before);
}

TEST_F(Trash, PurgingAFolderTakesItsTrashedDocumentsAndLiftsTheLiveOnes) {
  folder("f", std::nullopt, "F", 0, 100);
  folder("s", std::string("f"), "S", 0, 100);
  folder("ss", std::string("s"), "SS", 0, 100);
  doc("a", std::string("f"), "a", 100, "txt", 1);
  // Sits two folders below f, so the purge has to walk the whole subtree, and by place rather than
  // by equal stamp as restore does.
  doc("b", std::string("ss"), "b", 40, "txt", 3);  // another stamp: still purged
  doc("live", std::string("s"), "live");
  testing::exec(conn_, "INSERT INTO agents (id, name, stt, llm, tts, created_at, updated_at) VALUES ('ag', 'Ag', '{}', '{}', '{}', 1, 1)");
  // The rule hangs on the deepest folder, so its removal shows that rules go for subfolders too
  // and not just for the folder named in the call.
  testing::exec(conn_, "INSERT INTO knowledge_access (id, agent_id, folder_id, allow) VALUES ('ag:ss', 'ag', 'ss', 1)");
  std::vector<std::string> purged;
  // s is named although it already goes with f; the overlap is accepted, and each document is
  // reported once.
  ASSERT_EQ(purge({F("f"), F("s")}, &purged), "ok");
  EXPECT_EQ(purged, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(q("SELECT count(*) FROM knowledge_folders"), "0");
  EXPECT_EQ(q("SELECT count(*) FROM knowledge_access"), "0");
  // With all the folders above it purged, a live document is kept and ends up at the top level.
  EXPECT_EQ(col("documents", "folder_id", "live"), "NULL");
  EXPECT_EQ(q("SELECT group_concat(id) FROM documents"), "live");
}

TEST_F(Trash, PurgedDocumentsTakeTheirVersionsAndRules) {
  doc("t", std::nullopt, "T", 5);
  testing::exec(conn_, "INSERT INTO doc_versions (id, doc_id, content, size_bytes, created_at) VALUES ('v', 't', 'x', 1, 1)");
  std::vector<std::string> purged;
  ASSERT_EQ(purge({D("t")}, &purged), "ok");
  EXPECT_EQ(purged, (std::vector<std::string>{"t"}));
  EXPECT_EQ(q("SELECT count(*) FROM doc_versions"), "0");
  // Purging is final: unlike trashing, a second call for the same id finds no row and is refused.
  EXPECT_EQ(purge({D("t")}), "not_found: Documentul nu există.");
}

TEST_F(Trash, EmptyingSelectsItemsAtTheirPurgeTime) {
  const std::int64_t now = 5'000'000'000;
  // The limit is inclusive. An item is due once it is exactly kTrashKeepMs old, and the one
  // stamped a single unit later is kept.
  doc("due", std::nullopt, "due", now - kTrashKeepMs);
  doc("kept", std::nullopt, "kept", now - kTrashKeepMs + 1);
  folder("f", std::nullopt, "F", 0, now - kTrashKeepMs - 5);
  doc("inside", std::string("f"), "inside", now - kTrashKeepMs - 5);
  auto due = knowledge_trash_due_refs(conn_, now);
  ASSERT_TRUE(due.ok());
  // The references are "due" and the folder f. "inside" shares the folder's stamp, so it is
  // covered by f and not listed, yet the purge below returns it among the documents.
  ASSERT_EQ(due->size(), 2u);
  EXPECT_EQ(knowledge_trash_count(conn_).value(), 3u);  // the folder with its document, and both alone
  std::vector<std::string> purged;
  ASSERT_EQ(in_tx([&]() -> Status {
              CV_TRY(docs, knowledge_purge_nodes(conn_, *due));
              for (const auto& d : docs) purged.push_back(d.id);
              return {};
            }),
            "ok");
  // The order in which a purge returns documents is not what this test checks, so the ids are
  // sorted first.
  std::sort(purged.begin(), purged.end());
  EXPECT_EQ(purged, (std::vector<std::string>{"due", "inside"}));
  EXPECT_EQ(q("SELECT group_concat(id) FROM documents"), "kept");
}

}  // namespace
}  // namespace corvane::db
