// Node edits and moves: the description and tag rules, document and folder
// patches, and moves with their refusals, each inside a transaction that a
// refusal rolls back.
#include <gtest/gtest.h>

#include "db/documents.hpp"
#include "db/knowledge.hpp"
#include "db/knowledge_nodes.hpp"
#include "knowledge_store/knowledge_fixture.hpp"
#include "util/text.hpp"

namespace corvane::db {
namespace {

using knowledge::KnowledgeNodePatch;
using knowledge::KnowledgeNodeRef;
using testing::KnowledgeDb;

// Each helper runs its call inside in_tx, so a refusal is rolled back before the test looks at the
// rows. The result is "ok" or "code: message", which lets one comparison check both the outcome
// and its text.
class Nodes : public KnowledgeDb {
 protected:
  std::string move(std::vector<KnowledgeNodeRef> nodes, std::optional<std::string> target) {
    return in_tx([&] { return knowledge_move_nodes(conn_, nodes, target); });
  }
  std::string patch_doc(const std::string& id, const KnowledgeNodePatch& p) {
    return in_tx([&] { return knowledge_doc_patch(conn_, id, p); });
  }
  std::string patch_folder(const std::string& id, const KnowledgeNodePatch& p) {
    return in_tx([&] { return knowledge_folder_patch(conn_, id, p); });
  }
};

TEST_F(Nodes, DescriptionIsTrimmedAndCutTo500Characters) {
  // Mixes one-byte and two-byte letters so that a cut by bytes would show: 600 characters make 900
  // bytes, and the first 500 characters are 250 pairs of 3 bytes, 750 in all.
  std::string body;
  for (int i = 0; i < 600; ++i) body += i % 2 ? "ș" : "a";
  auto clean = knowledge_description_clean("  \n" + body + "  ");
  EXPECT_EQ(util::utf8_length(clean), 500u);
  EXPECT_EQ(clean, body.substr(0, 250 * 3));
  EXPECT_EQ(knowledge_description_clean("  x  "), "x");
}

// Tags are cleaned before they are compared, so "#x" after "x" is a duplicate and the first one
// keeps its place. Tags that end up empty are dropped, and the 45-letter tag is cut to 40.
TEST_F(Nodes, TagRule) {
  std::string long_tag(45, 't');
  EXPECT_EQ(knowledge_tags_clean({"#Vânzări", "#VÂNZĂRI", "", long_tag}),
            (std::vector<std::string>{"Vânzări", "VÂNZĂRI", std::string(40, 't')}));
  // Another case or no diacritics make another tag; the same letters written
  // decomposed (a + combining circumflex, a + combining breve) are the same.
  EXPECT_EQ(knowledge_tags_clean({"  #Vânzări ", "vanzari", "", "x", "Va\u0302nza\u0306ri", "#x"}),
            (std::vector<std::string>{"Vânzări", "vanzari", "x"}));
  // Only the leading run of "#" goes; one after a space stays.
  EXPECT_EQ(knowledge_tags_clean({"## # a ", "#", "  "}), (std::vector<std::string>{"# a"}));
  // Of the 25 distinct tags t0 to t24 the first 20 stay, so the last one kept is t19 and the
  // surplus goes from the end.
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("t" + std::to_string(i));
  auto kept = knowledge_tags_clean(many);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.back(), "t19");
}

TEST_F(Nodes, ActiveOnlyPatchTouchesActiveAndModifiedAt) {
  doc("d", std::nullopt, "Doc");
  const std::string before = dump();
  KnowledgeNodePatch p;
  p.active = false;
  ASSERT_EQ(patch_doc("d", p), "ok");
  EXPECT_EQ(q("SELECT active FROM documents WHERE id = 'd'"), "0");
  EXPECT_NE(q("SELECT modified_at FROM documents WHERE id = 'd'"), "1000");
  EXPECT_EQ(q("SELECT updated_at FROM documents WHERE id = 'd'"), "1000");
  // Puts back by hand the two columns that were expected to change; if the dump then equals the
  // first one, the patch wrote to no other dumped column.
  testing::exec(conn_, "UPDATE documents SET active = 1, modified_at = 1000 WHERE id = 'd'");
  EXPECT_EQ(dump(), before);
}

TEST_F(Nodes, EmptyPatchesTouchOnlyTheirTimes) {
  doc("d", std::nullopt, "Doc");
  folder("f", std::nullopt, "F");
  const std::string before = dump();
  ASSERT_EQ(patch_doc("d", {}), "ok");
  ASSERT_EQ(patch_folder("f", {}), "ok");
  EXPECT_NE(q("SELECT updated_at FROM knowledge_folders WHERE id = 'f'"), "100");
  // Documents answer an empty patch with a new modified_at and folders with a new updated_at.
  // Resetting just those two makes the dumps comparable, and would expose a document whose
  // updated_at had moved.
  testing::exec(conn_, "UPDATE documents SET modified_at = 1000; UPDATE knowledge_folders SET updated_at = 100");
  EXPECT_EQ(dump(), before);
}

TEST_F(Nodes, DocumentPatchFields) {
  doc("d", std::nullopt, "Doc", std::nullopt, "md");
  KnowledgeNodePatch p;
  // The line break inside the name becomes a space and the outer spaces go, which gives "Oferte
  // 2024".
  p.name = " Oferte\n2024 ";
  p.description = "  despre  ";
  p.tags = std::vector<std::string>{"#a", "A", "b"};
  p.all_agents = true;
  p.pinned = true;
  // in_tx hands back only a text, and this test needs the record that the patch returns, so it
  // opens and closes the transaction itself.
  auto r = [&] {
    testing::exec(conn_, "BEGIN");
    auto out = knowledge_doc_patch(conn_, "d", p);
    testing::exec(conn_, "COMMIT");
    return out;
  }();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->name, "Oferte 2024");
  EXPECT_EQ(r->description, "despre");
  EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "A", "b"}));
  EXPECT_TRUE(r->all_agents);
  EXPECT_TRUE(r->pinned);
  // The column holds the cleaned tags as a compact JSON array, in the order given.
  EXPECT_EQ(q("SELECT tags FROM documents WHERE id = 'd'"), "[\"a\",\"A\",\"b\"]");
}

TEST_F(Nodes, PinnedRules) {
  doc("pdf", std::nullopt, "P", std::nullopt, "pdf");
  folder("f", std::nullopt, "F");
  KnowledgeNodePatch off;
  // Turning pinned off is accepted for a PDF; the document kind matters only when pinned is turned
  // on.
  off.pinned = false;
  EXPECT_EQ(patch_doc("pdf", off), "ok");
  KnowledgeNodePatch on;
  on.pinned = true;
  on.description = "kept?";
  // Taken after the accepted patch above, which already changed the document's modified_at, so the
  // comparison covers the two refusals alone.
  const std::string before = dump();
  EXPECT_EQ(patch_doc("pdf", on),
            "invalid_input: Doar documentele Markdown pot fi „mereu în context”. Transformă-l întâi în document "
            "editabil.");
  KnowledgeNodePatch folder_patch;
  // For a folder the mere presence of pinned is refused, even as false. The new name and
  // description would be valid by themselves, so the dump also shows that no part of a refused
  // patch is kept.
  folder_patch.pinned = false;
  folder_patch.description = "x";
  folder_patch.name = "Renamed";
  EXPECT_EQ(patch_folder("f", folder_patch), "invalid_input: Doar documentele Markdown pot fi „mereu în context”.");
  EXPECT_EQ(dump(), before);
}

TEST_F(Nodes, PatchRefusalsForTrashAndMissingNodes) {
  doc("gone", std::nullopt, "G", 5);
  folder("fgone", std::nullopt, "Vechi", 0, 5);
  // An empty patch is enough to be refused here: the state of the node is checked even when there
  // is nothing to write.
  EXPECT_EQ(patch_doc("gone", {}), "invalid_input: Documentul e în Coș.");
  EXPECT_EQ(patch_doc("none", {}), "not_found: Documentul nu există.");
  EXPECT_EQ(patch_folder("fgone", {}), "invalid_input: Folderul „Vechi” e în Coș.");
  EXPECT_EQ(patch_folder("none", {}), "not_found: Folderul nu există.");
  KnowledgeNodePatch blank;
  // A name made of spaces counts as no name, which is different from a patch that leaves the name
  // unset.
  blank.name = "   ";
  folder("f", std::nullopt, "F");
  EXPECT_EQ(patch_folder("f", blank), "invalid_input: Folderul trebuie să aibă un nume.");
}

TEST_F(Nodes, FolderRenames) {
  folder("f", std::nullopt, "Oferte");
  folder("g", std::nullopt, "Prețuri");
  KnowledgeNodePatch same;
  // Differs from the folder's own name in case alone. The folder must not count as a clash with
  // itself, or changing the case of a name would be impossible.
  same.name = "OFERTE";
  EXPECT_EQ(patch_folder("f", same), "ok");
  EXPECT_EQ(q("SELECT name FROM knowledge_folders WHERE id = 'f'"), "OFERTE");
  KnowledgeNodePatch clash;
  // Folder names clash across case and diacritics, so "preturi" meets "Prețuri" of folder g,
  // whereas the tag rule keeps such spellings apart.
  clash.name = "preturi";
  EXPECT_EQ(patch_folder("f", clash), "invalid_input: Există deja un folder „preturi” aici.");
  EXPECT_EQ(q("SELECT name FROM knowledge_folders WHERE id = 'f'"), "OFERTE");
}

TEST_F(Nodes, MovingAFolderIntoItselfOrBelowIsRefused) {
  folder("a", std::nullopt, "A");
  folder("b", std::string("a"), "B");
  folder("c", std::string("b"), "C");
  doc("d", std::nullopt, "D");
  const std::string before = dump();
  // c lies below a by way of b, so the check has to look past direct children. d could move there
  // by itself, and the dump below shows that it stayed in place when the call was refused.
  EXPECT_EQ(move({D("d"), F("a")}, std::string("c")), "invalid_input: Folderul „A” nu poate fi mutat în el însuși.");
  EXPECT_EQ(move({F("a")}, std::string("a")), "invalid_input: Folderul „A” nu poate fi mutat în el însuși.");
  EXPECT_EQ(dump(), before);
}

TEST_F(Nodes, MoveIntoTheCurrentParentChangesNothing) {
  folder("p", std::nullopt, "P");
  folder("a", std::string("p"), "A", 3);
  doc("d", std::string("p"), "D");
  const std::string before = dump();
  // A folder that is already in the target keeps its sort of 3 and its updated_at, so it is not
  // sent to the end of the list.
  ASSERT_EQ(move({F("a")}, std::string("p")), "ok");
  EXPECT_EQ(dump(), before);
  ASSERT_EQ(move({D("d")}, std::string("p")), "ok");
  // A document is treated differently from a folder: moving it to where it already is still renews
  // modified_at.
  EXPECT_NE(q("SELECT modified_at FROM documents WHERE id = 'd'"), "1000");
}

TEST_F(Nodes, HeightPlusTargetDepthMayNotPassEight) {
  folder("m", std::nullopt, "M");  // height 3, the third level in the Trash
  folder("m2", std::string("m"), "M2");
  folder("m3", std::string("m2"), "M3", 0, 9);
  // Builds a chain t1 to t6 in which each folder is the parent of the next, so the number in the
  // id is also the depth.
  for (int i = 1; i <= 6; ++i)
    folder("t" + std::to_string(i), i == 1 ? std::nullopt : std::optional<std::string>("t" + std::to_string(i - 1)),
           "T" + std::to_string(i));
  // The limit is on target depth plus the height of the moved tree: 6 + 3 = 9 is refused, 5 + 3 =
  // 8 passes. Were the trashed m3 not counted, the height would be 2 and t6 would be accepted.
  EXPECT_EQ(move({F("m")}, std::string("t6")), "invalid_input: Folderele pot fi imbricate pe cel mult 8 niveluri.");
  EXPECT_EQ(move({F("m")}, std::string("t5")), "ok");
  EXPECT_EQ(q("SELECT parent_id FROM knowledge_folders WHERE id = 'm'"), "t5");
}

TEST_F(Nodes, MovedFolderGoesLastAndClashesAreFound) {
  folder("dst", std::nullopt, "Dst");
  folder("s1", std::string("dst"), "x", 7);
  folder("a", std::nullopt, "Note");
  folder("b", std::nullopt, "Other");
  folder("c", std::string("b"), "NOTE");
  // The clash with a folder moved earlier in the same call is found.
  EXPECT_EQ(move({F("a"), F("c")}, std::string("dst")), "invalid_input: Există deja un folder „NOTE” acolo.");
  // The move of a was fine until c clashed with it, and the rollback has taken it back to the top
  // level.
  EXPECT_EQ(q("SELECT quote(parent_id) FROM knowledge_folders WHERE id = 'a'"), "NULL");
  ASSERT_EQ(move({F("a")}, std::string("dst")), "ok");
  // One more than the highest sort in the target, which is the 7 of s1.
  EXPECT_EQ(q("SELECT sort FROM knowledge_folders WHERE id = 'a'"), "8");
  EXPECT_NE(q("SELECT updated_at FROM knowledge_folders WHERE id = 'a'"), "100");
}

TEST_F(Nodes, MoveTargetRefusals) {
  folder("t", std::nullopt, "Vechi", 0, 5);
  doc("d", std::nullopt, "D");
  EXPECT_EQ(move({D("d")}, std::string("t")), "invalid_input: Folderul „Vechi” e în Coș.");
  EXPECT_EQ(move({D("d")}, std::string("none")), "not_found: Folderul nu există.");
  // No target means the top level, so these two refusals come from the missing node and not from
  // the target.
  EXPECT_EQ(move({F("none")}, std::nullopt), "not_found: Folderul nu există.");
  EXPECT_EQ(move({D("none")}, std::nullopt), "not_found: Documentul nu există.");
}

TEST_F(Nodes, AMoveWhoseThirdNodeIsInTheTrashLeavesEveryRowAsItWas) {
  folder("dst", std::nullopt, "Dst");
  folder("a", std::nullopt, "A");
  doc("d1", std::nullopt, "One");
  doc("d2", std::nullopt, "Two", 77);
  const std::string before = dump();
  // The first two nodes could move; the refusal at the third must undo them as well, which in_tx
  // does with its ROLLBACK.
  EXPECT_EQ(move({F("a"), D("d1"), D("d2")}, std::string("dst")), "invalid_input: „Two” e în Coș.");
  EXPECT_EQ(dump(), before);
}

TEST_F(Nodes, MoveToTheTopLevel) {
  folder("p", std::nullopt, "P");
  folder("a", std::string("p"), "A");
  doc("d", std::string("p"), "D");
  ASSERT_EQ(move({F("a"), D("d")}, std::nullopt), "ok");
  // quote() turns SQL NULL into the text NULL, so the top level can't be mistaken for an empty id.
  EXPECT_EQ(q("SELECT quote(folder_id) FROM documents WHERE id = 'd'"), "NULL");
  EXPECT_EQ(q("SELECT quote(parent_id) FROM knowledge_folders WHERE id = 'a'"), "NULL");
}

}  // namespace
}  // namespace corvane::db
