// The Trash commands on an opened application: trashing with the folder
// modes, the listing and its expiry sweep on the service's clock, restore
// with its indexing scan, purges of chosen items and of everything, and what
// a purge removes outside the database.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/wait_until.hpp"
#include "json/value.hpp"
#include "knowledge/steps.hpp"
#include "knowledge/trash.hpp"
#include "knowledge_documents/documents_fixture.hpp"

namespace corvane::knowledge::testing {
namespace {

// In milliseconds: 30 * 86'400'000 = 2'592'000'000.
constexpr std::int64_t kThirtyDays = 2'592'000'000;
// A null id says that the documents as a whole changed, unlike the events that name a single one.
const std::string kDocsChanged = R"(data:changed {"entity":"documents","id":null})";
const std::string kAgentsChanged = R"(data:changed {"entity":"agents","id":null})";

class TrashCommands : public DocumentsTest {
 protected:
  // The parent is spliced in as raw JSON, so the caller must add quotes around an id, while the
  // default stays a bare null for the top level.
  std::string folder(const std::string& name, const std::string& parent = "null") {
    auto made = json::parse(run("folder_create", R"({"name":")" + name + R"(","parent_id":)" + parent + "}")).value();
    return made["id"].get<std::string>();
  }
  static std::string node(const std::string& kind, const std::string& id) {
    return R"({"kind":")" + kind + R"(","id":")" + id + R"("})";
  }
};

// Trashing "A" with this mode moves its subfolder "a" up to the top level. The name is compared
// without regard to case and also against the folder being trashed, so "a" becomes "a (2)". The
// Trash then shows a single folder holding no documents.
TEST_F(TrashCommands, MoveToParentLiftsASubfolderUnderAFreeNameAndListsOneItem) {
  const std::string a = folder("A");
  const std::string sub = folder("a", "\"" + a + "\"");
  take_events();
  EXPECT_EQ(run("knowledge_trash", R"({"nodes":[)" + node("folder", a) + R"(],"mode":"move_to_parent"})"), "null");
  EXPECT_EQ(take_events(), (std::vector<std::string>{kDocsChanged, kAgentsChanged}));
  // In SQL, joining text with NULL gives NULL for the whole result, so quote() turns the empty
  // columns into the word NULL.
  EXPECT_EQ(q("SELECT name || ',' || quote(parent_id) || ',' || quote(deleted_at) FROM knowledge_folders WHERE id = '" +
              sub + "'"),
            "a (2),NULL,NULL");
  auto items = json::parse(run("trash_list", "{}")).value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["kind"], "folder");
  EXPECT_EQ(items[0]["documents"], 0);
  EXPECT_EQ(items[0]["purge_at"].get<std::int64_t>(), items[0]["deleted_at"].get<std::int64_t>() + kThirtyDays);
  EXPECT_EQ(run("knowledge_trash", R"({"nodes":[)" + node("doc", "nope") + R"(],"mode":"all"})"),
            R"({"code":"not_found","message":"Documentul nu există."})");
}

// One document was deleted exactly thirty days ago and the other a millisecond later. Listing the
// Trash runs the sweep first, so the first document is gone from the list together with its file
// and its model record, while the second keeps all three.
TEST_F(TrashCommands, ExpiryAtExactlyThirtyDaysAndNotAMillisecondBefore) {
  const std::string due = add_doc("due", "md", "a", now_ - kThirtyDays);
  const std::string kept = add_doc("kept", "md", "b", now_ - kThirtyDays + 1);
  doc_model_record(*svc_, due, std::string("e5"));
  doc_model_record(*svc_, kept, std::string("e5"));
  auto items = json::parse(run("trash_list", "{}")).value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], kept);
  EXPECT_FALSE(std::filesystem::exists(file_of(due, "md")));
  EXPECT_TRUE(std::filesystem::exists(file_of(kept, "md")));
  const auto models = doc_models_load(*svc_);
  EXPECT_FALSE(models.contains(due));
  EXPECT_TRUE(models.contains(kept));
  // A millisecond later the second is due too.
  now_ += 1;
  EXPECT_EQ(knowledge_trash_purge_expired(*svc_).value(), 1u);
  EXPECT_EQ(run("trash_list", "{}"), "[]");
}

// The trashed document comes first in the list, yet it survives with its file, which shows that
// the whole list is checked before anything is deleted.
TEST_F(TrashCommands, PurgeOfALiveDocumentPurgesNothingOfTheCommand) {
  const std::string trashed = add_doc("T", "md", "a", 5);
  const std::string live = add_doc("X", "md", "b");
  EXPECT_EQ(run("trash_purge", R"({"nodes":[)" + node("doc", trashed) + "," + node("doc", live) + "]}"),
            R"({"code":"invalid_input","message":"„X” nu e în Coș."})");
  EXPECT_EQ(q("SELECT count(*) FROM documents"), "2");
  EXPECT_TRUE(std::filesystem::exists(file_of(trashed, "md")));
  // A folder that no longer exists is skipped.
  take_events();
  EXPECT_EQ(run("trash_purge", R"({"nodes":[)" + node("folder", "gone") + "," + node("doc", trashed) + "]}"), "null");
  // A purge announces only the documents, whereas trashing and restoring announce the agents too.
  EXPECT_EQ(take_events(), std::vector<std::string>{kDocsChanged});
  EXPECT_EQ(q("SELECT count(*) FROM documents"), "1");
}

TEST_F(TrashCommands, PurgeWhoseFileIsGoneAndFolderPurgeRemovesEveryFile) {
  const std::string gone = add_doc("G", "md", "a", 5);
  // A file that is already absent counts as removed, otherwise its row could never leave the
  // Trash.
  std::filesystem::remove(file_of(gone, "md"));
  EXPECT_EQ(run("trash_purge", R"({"nodes":[)" + node("doc", gone) + "]}"), "null");
  EXPECT_EQ(q("SELECT count(*) FROM documents"), "0");

  const std::string f = folder("F");
  const std::string sub = folder("S", "\"" + f + "\"");
  const std::string d1 = add_doc("one", "txt", "1");
  const std::string d2 = add_doc("two", "md", "2");
  // Places one document directly in the folder and the other in its subfolder, so the count of 2
  // and the removed files show that the whole tree is covered.
  sql("UPDATE documents SET folder_id = '" + f + "' WHERE id = '" + d1 + "'");
  sql("UPDATE documents SET folder_id = '" + sub + "' WHERE id = '" + d2 + "'");
  run("knowledge_trash", R"({"nodes":[)" + node("folder", f) + R"(],"mode":"all"})");
  EXPECT_EQ(json::parse(run("trash_list", "{}")).value()[0]["documents"], 2);
  EXPECT_EQ(run("trash_purge", R"({"nodes":[)" + node("folder", f) + "]}"), "null");
  EXPECT_FALSE(std::filesystem::exists(file_of(d1, "txt")));
  EXPECT_FALSE(std::filesystem::exists(file_of(d2, "md")));
  // Joins the two counts as text, so "00" means no documents and no folders are left.
  EXPECT_EQ(q("SELECT count(*) FROM documents") + q("SELECT count(*) FROM knowledge_folders"), "00");
}

// Leaving out the nodes and passing null both mean the whole Trash. The event is sent even when
// there was nothing to remove.
TEST_F(TrashCommands, EmptyingAnEmptyTrashStillTellsTheInterface) {
  take_events();
  EXPECT_EQ(run("trash_purge", "{}"), "null");
  EXPECT_EQ(take_events(), std::vector<std::string>{kDocsChanged});
  EXPECT_EQ(run("trash_purge", R"({"nodes":null})"), "null");
  EXPECT_EQ(take_events(), std::vector<std::string>{kDocsChanged});
  add_doc("a", "md", "a", 5);
  add_doc("b", "md", "b", 6);
  EXPECT_EQ(run("trash_purge", "{}"), "null");
  EXPECT_EQ(q("SELECT count(*) FROM documents"), "0");
}

TEST_F(TrashCommands, RestoreBringsBackAndQueuesWhatWaitsForAPass) {
  const std::string d = add_doc("d", "md", "text", 5);
  // The fixture creates rows as indexed, and a restored document is queued only if it still waits
  // for a pass, so the status is changed first.
  sql("UPDATE documents SET status = 'pending' WHERE id = '" + d + "'");
  take_events();
  EXPECT_EQ(run("trash_restore", R"({"nodes":[)" + node("doc", d) + "]}"), "null");
  EXPECT_EQ(q("SELECT quote(deleted_at) FROM documents WHERE id = '" + d + "'"), "NULL");
  EXPECT_EQ(take_events(), (std::vector<std::string>{kDocsChanged, kAgentsChanged}));
  // The scan started after the command queues the document.
  EXPECT_TRUE(corvane::testing::wait_until([&] { return queued(d); }));
  EXPECT_EQ(run("trash_restore", R"({"nodes":[)" + node("folder", "nope") + "]}"),
            R"({"code":"not_found","message":"Folderul nu există."})");
}

}  // namespace
}  // namespace corvane::knowledge::testing
