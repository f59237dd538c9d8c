// Folders: the name rule, creation and its refusals, the walks over the
// folder map, the Trash view, the snapshot and the bundle's parent-first order.
#include <gtest/gtest.h>

#include "db/documents.hpp"
#include "db/knowledge.hpp"
#include "i18n/language.hpp"
#include "knowledge_store/knowledge_fixture.hpp"
#include "util/fold.hpp"

namespace corvane::db {
namespace {

using knowledge::KnowledgeNodeRef;
using testing::KnowledgeDb;

// Checks the folder rules, the walks over the folder map, the Trash view and the snapshot against
// stored rows. The fixture's folder and doc helpers set up states that creation would refuse, such
// as a child under a trashed parent, while knowledge_folder_create runs where its own rules are
// the subject. Its outcome is often turned into one string, so that a refusal is compared by code
// and message together. The walks work on a map read beforehand, so the rows must be in place
// before that read.
class Folders : public KnowledgeDb {
 protected:
  std::string create_error(const std::string& name, const std::optional<std::string>& parent = std::nullopt) {
    auto r = knowledge_folder_create(conn_, name, parent);
    if (r.ok()) return "created";
    return r.error().code + ": " + r.error().message;
  }
  // A chain f1 (top) .. f{n}.
  void chain(int n) {
    // chain(8) gives f1 without a parent, up to f8 inside f7, so f8 is at level 8.
    for (int i = 1; i <= n; ++i)
      folder("f" + std::to_string(i), i == 1 ? std::nullopt : std::optional<std::string>("f" + std::to_string(i - 1)),
             "F" + std::to_string(i));
  }
};

TEST_F(Folders, NameRule) {
  struct Case {
    std::string input, stored;
  } cases[] = {
      {"  Prețuri/2024 ", "Prețuri 2024"},
      {"a\\b", "a b"},
      {"Oferte\n2024", "Oferte 2024"},
      {"\xC2\xA0x\r\n", "x"},  // no-break space trimmed; the ends are trimmed before replacing
      {std::string(120, 'a'), std::string(120, 'a')},
  };
  for (const auto& c : cases) {
    auto r = knowledge_name_check(c.input, texts::kFolderSubject);
    ASSERT_TRUE(r.ok()) << c.input;
    EXPECT_EQ(*r, c.stored);
  }
  // 120 characters of two bytes each are still 120 characters.
  std::string wide;
  // Length is counted in characters: these 120 take 240 bytes in UTF-8 and pass, and one more
  // letter makes 121 and is refused.
  for (int i = 0; i < 120; ++i) wide += "ă";
  EXPECT_TRUE(knowledge_name_check(wide, texts::kFolderSubject).ok());
  auto long_name = knowledge_name_check(wide + "a", texts::kFolderSubject);
  ASSERT_FALSE(long_name.ok());
  EXPECT_EQ(long_name.error().message, "Numele poate avea cel mult 120 de caractere.");
  auto blank = knowledge_name_check(" \t\n ", texts::kFolderSubject);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().code, "invalid_input");
  EXPECT_EQ(blank.error().message, "Folderul trebuie să aibă un nume.");
  // The subject passed in picks the noun of the blank-name message.
  EXPECT_EQ(knowledge_name_check("", texts::kDocumentSubject).error().message, "Documentul trebuie să aibă un nume.");
}

TEST_F(Folders, CreatedFolderHasItsDefaults) {
  auto f = knowledge_folder_create(conn_, "  Prețuri/2024 ", std::nullopt);
  ASSERT_TRUE(f.ok()) << f.error().text();
  EXPECT_EQ(f->name, "Prețuri 2024");
  EXPECT_EQ(f->id.size(), 36u);
  EXPECT_FALSE(f->parent_id);
  EXPECT_EQ(f->sort, 0);
  EXPECT_TRUE(f->tags.empty());
  EXPECT_TRUE(f->active);
  EXPECT_FALSE(f->all_agents);
  EXPECT_FALSE(f->deleted_at);
  EXPECT_EQ(f->created_at, f->updated_at);
  EXPECT_EQ(json::to_text(*f).substr(0, 7), "{\"id\":\"");
}

// Names are compared folded, so Prețuri and PRETURI both clash with preturi, while the message
// quotes the name as it was typed.
TEST_F(Folders, FoldedNamesClashOnlyAmongLiveSiblings) {
  folder("p", std::nullopt, "preturi");
  EXPECT_EQ(create_error("Prețuri"), "invalid_input: Există deja un folder „Prețuri” aici.");
  EXPECT_EQ(create_error("PRETURI"), "invalid_input: Există deja un folder „PRETURI” aici.");
  folder("other", std::nullopt, "Alt");
  EXPECT_EQ(create_error("Prețuri", std::string("other")), "created");
  // A trashed folder no longer holds its name, so the next create succeeds; the English refusal
  // below is a clash with that new folder.
  testing::exec(conn_, "UPDATE knowledge_folders SET deleted_at = 5 WHERE id = 'p'");
  EXPECT_EQ(create_error("Prețuri"), "created");
  ui_language_set(std::uint8_t{1});
  EXPECT_EQ(create_error("prețuri"), "invalid_input: There's already a folder “prețuri” here.");
}

TEST_F(Folders, NestingStopsAtEightLevels) {
  chain(8);
  // Under f7 the new folder is at level 8, the deepest allowed; under f8 it would be at 9.
  EXPECT_EQ(create_error("ok", std::string("f7")), "created");
  EXPECT_EQ(create_error("deep", std::string("f8")),
            "invalid_input: Folderele pot fi imbricate pe cel mult 8 niveluri.");
  ui_language_set(std::uint8_t{1});
  EXPECT_EQ(create_error("deep", std::string("f8")), "invalid_input: Folders can be nested at most 8 levels deep.");
}

TEST_F(Folders, ParentInTheTrashOrUnknown) {
  folder("t", std::nullopt, "Vechi", 0, 50);
  EXPECT_EQ(create_error("x", std::string("t")), "invalid_input: Folderul „Vechi” e în Coș.");
  EXPECT_EQ(create_error("x", std::string("nope")), "not_found: Folderul nu există.");
  // Only t is left, so neither refusal stored a row.
  EXPECT_EQ(q("SELECT count(*) FROM knowledge_folders"), "1");
}

TEST_F(Folders, SortIsOneMoreThanTheLargestTrashIncluded) {
  folder("p", std::nullopt, "P");
  auto first = knowledge_folder_create(conn_, "a", std::string("p"));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->sort, 0);
  // With a trashed sibling at 4 the next sort is 5; counting live siblings alone would give 1.
  folder("gone", std::string("p"), "g", 4, 9);
  auto next = knowledge_folder_create(conn_, "b", std::string("p"));
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->sort, 5);
}

TEST_F(Folders, MapWalks) {
  folder("a", std::nullopt, "A");
  folder("b", std::string("a"), "B");
  folder("c", std::string("b"), "C", 0, 7);  // in the Trash: still counted
  folder("d", std::string("a"), "D");
  auto map = knowledge_folder_map(conn_);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(folder_depth(*map, "a"), 1);
  EXPECT_EQ(folder_depth(*map, "c"), 3);
  // An id missing from the map has the same depth as a top folder, so a depth of 1 does not prove
  // that the folder exists.
  EXPECT_EQ(folder_depth(*map, "unknown"), 1);
  // Height counts the folder itself: a, b, c makes 3, and d alone makes 1.
  EXPECT_EQ(folder_subtree_height(*map, "a"), 3);
  EXPECT_EQ(folder_subtree_height(*map, "d"), 1);
  auto ids = folder_subtree_ids(*map, "a");
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.front(), "a");
  EXPECT_EQ(ids.back(), "c");  // breadth first
  EXPECT_EQ(folder_path_join(*map, std::string("b")), "A / B");
  EXPECT_EQ(folder_path_join(*map, std::string("a")), "A");
  EXPECT_EQ(folder_path_join(*map, std::nullopt), "");
}

TEST_F(Folders, WalksStopOnAParentLoopWrittenByHand) {
  folder("x", std::nullopt, "X");
  folder("y", std::string("x"), "Y");
  // Now x and y are each other's parent, and a walk upward would not end without a limit.
  testing::exec(conn_, "UPDATE knowledge_folders SET parent_id = 'y' WHERE id = 'x'");
  auto map = knowledge_folder_map(conn_);
  ASSERT_TRUE(map.ok());
  // The walk stops at a count of 65, the folder and 64 steps up; the path below has the same
  // bound.
  EXPECT_EQ(folder_depth(*map, "x"), 65);
  // The loop leads back to x, but each id is listed once.
  EXPECT_EQ(folder_subtree_ids(*map, "x").size(), 2u);
  EXPECT_GE(folder_subtree_height(*map, "x"), 8);
  std::string path = folder_path_join(*map, std::string("x"));
  EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 64);  // 65 names
  // A depth of 65 is past the limit of 8, so creation is refused. Looking for the digit alone
  // works in either language.
  auto refused = knowledge_folder_create(conn_, "z", std::string("x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("8"), std::string::npos);
}

// Rows trashed with the same stamp as their folder fold into its item: b at 2000 takes in c, d1,
// d2 and d3, so its document count is 3. With early at 1500 and the three root documents that
// makes 5 items, the latest deletion first.
TEST_F(Folders, TrashViewGroupsWhatWentTogether) {
  folder("a", std::nullopt, "A");
  folder("b", std::string("a"), "B", 0, 2000);
  folder("c", std::string("b"), "C", 0, 2000);
  doc("d1", std::string("b"), "one", 2000);
  doc("d2", std::string("c"), "two", 2000);
  doc("d3", std::string("c"), "three", 2000);
  doc("early", std::string("b"), "early", 1500);  // went alone before its folder
  doc("live", std::string("b"), "live");
  doc("t1", std::nullopt, "Zeta", 1000);
  doc("t2", std::nullopt, "alpha", 1000);
  doc("t3", std::nullopt, "Beta", 1000);
  auto items = knowledge_trash_items(conn_);
  ASSERT_TRUE(items.ok()) << items.error().text();
  ASSERT_EQ(items->size(), 5u);
  const auto& f = (*items)[0];
  EXPECT_EQ(f.kind, KnowledgeNodeKind::folder);
  EXPECT_EQ(f.id, "b");
  EXPECT_EQ(f.documents, 3u);
  // The location is the path of the parent, without the item's own name; for early it still names
  // B, which is itself in the Trash.
  EXPECT_EQ(f.location, "A");
  EXPECT_FALSE(f.doc_kind);
  // The time kept is 30 days of 86,400,000 milliseconds each.
  EXPECT_EQ(f.purge_at, 2000 + 2'592'000'000);
  const auto& e = (*items)[1];
  EXPECT_EQ(e.id, "early");
  EXPECT_EQ(e.location, "A / B");
  EXPECT_EQ(e.documents, 0u);
  EXPECT_EQ(e.doc_kind, DocKind::md);
  // Same millisecond: names by bytes, capitals first.
  EXPECT_EQ((*items)[2].name, "Beta");
  EXPECT_EQ((*items)[3].name, "Zeta");
  EXPECT_EQ((*items)[4].name, "alpha");
  for (const auto& i : *items) EXPECT_EQ(i.purge_at - i.deleted_at, 2'592'000'000);
  auto count = knowledge_trash_count(conn_);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 5u);
}

TEST_F(Folders, DueItemsAreThoseWhosePurgeTimeHasCome) {
  doc("now", std::nullopt, "n", 1000);
  doc("later", std::nullopt, "l", 1001);
  // The limit is inclusive: a stamp of 1000 is due at exactly 1000 + kTrashKeepMs, and a stamp of
  // 1001 is not.
  auto due = knowledge_trash_due_refs(conn_, 1000 + kTrashKeepMs);
  ASSERT_TRUE(due.ok());
  EXPECT_EQ(*due, (std::vector<KnowledgeNodeRef>{{KnowledgeNodeKind::doc, "now"}}));
  // One millisecond earlier no node is old enough.
  auto none = knowledge_trash_due_refs(conn_, 999 + kTrashKeepMs);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(Folders, DamagedFolderTagsReadAsEmpty) {
  folder("a", std::nullopt, "A");
  testing::exec(conn_, "UPDATE knowledge_folders SET tags = '{oops' WHERE id = 'a'");
  auto f = knowledge_folder_get(conn_, "a");
  // Damaged tags do not stop the folder from being read, just as with documents.
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->tags.empty());
}

TEST_F(Folders, ListsAreOrderedBySortThenFoldedName) {
  folder("1", std::nullopt, "beta", 1);
  folder("2", std::nullopt, "Álfa", 1);
  folder("3", std::nullopt, "zulu", 0);
  folder("4", std::nullopt, "gone", 0, 3);
  // Sort 0 puts zulu first. The tie at 1 goes by folded name, so Álfa precedes beta; by bytes it
  // would follow, since Á starts above the ASCII letters.
  auto active = knowledge_folders_active(conn_);
  ASSERT_TRUE(active.ok());
  std::vector<std::string> names;
  for (const auto& f : *active) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"zulu", "Álfa", "beta"}));
  auto all = knowledge_folders_all(conn_);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 4u);
}

TEST_F(Folders, CodeFoldAndSqlFoldAgree) {
  // If the two folds differed, a name compared in code and the same name compared in SQL could
  // give different answers. The test demands agreement only and does not say what a name folds to.
  for (const char* name : {"Prețuri", "ȘCOALĂ", "Târgu Mureș", "ÎNCĂ", "straße", "Ωmega", "ﬁ", "plain"}) {
    EXPECT_EQ(util::fold(name), q(std::string("SELECT ro_fold('") + name + "')")) << name;
  }
}

TEST_F(Folders, SnapshotTitlesAndAllowedDocuments) {
  folder("a", std::nullopt, "A");
  folder("b", std::string("a"), "B");
  folder("off", std::nullopt, "Off");
  testing::exec(conn_, "UPDATE knowledge_folders SET active = 0 WHERE id = 'off'");
  doc("in_b", std::string("b"), "Doc");
  doc("top", std::nullopt, "Top");
  doc("in_off", std::string("off"), "Hidden");
  doc("trashed", std::string("a"), "T", 5);
  auto snap = knowledge_snapshot_read(conn_);
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap->folders.size(), 3u);
  // The snapshot still holds the trashed document and those in the inactive folder;
  // knowledge_allowed_doc_ids is what leaves them out.
  EXPECT_EQ(snap->documents.size(), 4u);
  auto find = [&](const std::string& id) {
    for (const auto& d : snap->documents)
      if (d.id == id) return d;
    return SnapshotDocument{};
  };
  EXPECT_EQ(knowledge_document_title(snap->folders, find("in_b")), "A / B / Doc");
  EXPECT_EQ(knowledge_document_title(snap->folders, find("top")), "Top");
  std::vector<KnowledgeRule> allow_all{{KnowledgeNodeKind::folder, "a", true},
                                       {KnowledgeNodeKind::folder, "off", true},
                                       {KnowledgeNodeKind::doc, "top", true}};
  // The rule on a reaches in_b through b. Hidden is left out despite the rule on its folder,
  // because that folder is inactive.
  EXPECT_EQ(knowledge_allowed_doc_ids(*snap, allow_all), (std::vector<std::string>{"in_b", "top"}));
  // Without rules nothing is allowed.
  EXPECT_TRUE(knowledge_allowed_doc_ids(*snap, {}).empty());
}

TEST_F(Folders, PartitionDefersOnlyRowsWhoseParentIsStillToCome) {
  std::vector<json::Value> rows = {
      json::Value{{"id", "r1"}},
      json::Value{{"id", "r2"}, {"parent_id", "later"}},
      json::Value{{"id", "r3"}, {"parent_id", "done"}},
      json::Value{{"id", "r4"}, {"parent_id", "elsewhere"}},
      json::Value{{"id", "r5"}, {"parent_id", 7}},
      json::Value{{"id", "r6"}, {"parent_id", nullptr}},
      json::Value{{"id", "r7"}, {"parent_id", "later"}},
  };
  // A row waits only if its parent is in the last set and not in the one before it. So r2 and r7
  // wait for later, r3 goes because done is already in place, and r4 because elsewhere is in
  // neither set. The number in r5 and the null in r6 hold nothing back.
  auto split = folder_rows_partition(rows, {"done"}, {"later", "done", "r1"});
  auto ids = [](const std::vector<json::Value>& v) {
    std::vector<std::string> out;
    for (const auto& r : v) out.push_back(r["id"].get<std::string>());
    return out;
  };
  // Both halves keep the order of the input.
  EXPECT_EQ(ids(split.ready), (std::vector<std::string>{"r1", "r3", "r4", "r5", "r6"}));
  EXPECT_EQ(ids(split.deferred), (std::vector<std::string>{"r2", "r7"}));
}

}  // namespace
}  // namespace corvane::db
