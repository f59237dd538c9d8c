// The documents store: new documents, the list with the Trash, and how rows
// read back and are written as JSON.
#include <gtest/gtest.h>

#include <cmath>

#include "db/document_counts.hpp"
#include "db/documents.hpp"
#include "db/documents_json.hpp"
#include "db/knowledge.hpp"
#include "knowledge_store/knowledge_fixture.hpp"

namespace corvane::db {
namespace {

using testing::KnowledgeDb;

// Checks that the document readers agree with each other and with what was stored. Rows go in
// through document_insert, the fixture's doc and folder helpers, or raw SQL where a value must be
// damaged, and come back as records, counts or JSON text on the same connection. The record lists
// serve as the reference for documents_json_counting_trash, whose text and errors are compared
// with theirs. Loops that store several sets of rows empty the table first, so ids can be used
// again and table order follows the new inserts.
class DocumentStore : public KnowledgeDb {};

TEST_F(DocumentStore, NewDocumentReadsBackWithItsDefaults) {
  auto d = document_insert(conn_, "Oferta", DocKind::md, "", 42, std::nullopt);
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(d->name, "Oferta");
  EXPECT_EQ(d->kind, DocKind::md);
  EXPECT_EQ(d->size_bytes, std::optional<std::uint64_t>(42));
  EXPECT_EQ(d->status, DocStatus::pending);
  EXPECT_EQ(d->progress, 0.0f);
  EXPECT_EQ(d->chunk_count, 0u);
  EXPECT_FALSE(d->error);
  EXPECT_EQ(d->description, "");
  EXPECT_TRUE(d->tags.empty());
  EXPECT_TRUE(d->active);
  EXPECT_FALSE(d->pinned);
  EXPECT_FALSE(d->all_agents);
  EXPECT_EQ(d->sort, 0);
  EXPECT_FALSE(d->deleted_at);
  EXPECT_FALSE(d->folder_id);
  EXPECT_GT(d->created_at, 0);
  // These equalities need one clock reading for all three times; separate readings could fall in
  // different milliseconds.
  EXPECT_EQ(d->updated_at, d->created_at);
  EXPECT_EQ(d->modified_at, d->created_at);
}

TEST_F(DocumentStore, WebPageHasNoSizeAndIdsAreVersionFourUuids) {
  auto a = document_insert(conn_, "https://a.test/", DocKind::url, "https://a.test/", std::nullopt, std::nullopt);
  auto b = document_insert(conn_, "https://b.test/", DocKind::url, "https://b.test/", std::nullopt, std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(json::to_text(*a).find("\"size_bytes\":null"), std::string::npos);
  EXPECT_NE(a->id, b->id);
  for (const auto& id : {a->id, b->id}) {
    // A UUID in text form is 32 hex digits and 4 hyphens, 36 characters, with the version digit at
    // index 14. The last check also refuses capital letters.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
  }
}

TEST_F(DocumentStore, InsertIntoAnUnknownFolderStoresNothing) {
  // The refusal comes back as a database error, unlike folder creation, which reports not_found
  // for an unknown parent.
  auto d = document_insert(conn_, "x", DocKind::txt, "/tmp/x.txt", 1, std::string("no-such-folder"));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().code, "db");
  EXPECT_EQ(q("SELECT count(*) FROM documents"), "0");
}

TEST_F(DocumentStore, ListAllHoldsTheTrashNewestFirst) {
  // The fourth argument is the deletion stamp and the last the time sorted by: 30, 20, 10 gives
  // trashed, mid, old.
  doc("old", std::nullopt, "old", std::nullopt, "txt", 10);
  doc("trashed", std::nullopt, "trashed", 500, "txt", 30);
  doc("mid", std::nullopt, "mid", std::nullopt, "txt", 20);
  auto all = document_list_all(conn_);
  ASSERT_TRUE(all.ok()) << all.error().text();
  std::vector<std::string> ids;
  for (const auto& d : *all) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"trashed", "mid", "old"}));
  auto live = documents_list(conn_);
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(live->size(), 2u);
}

// Newest come first, but rows of equal time keep their insert order, so an ascending list read
// backwards would not do. In the first case the rows at 30 come out as d4, d5, then d1, d2, d3 at
// 20, and d0 at 10.
TEST_F(DocumentStore, EqualTimesKeepTableOrderInEveryList) {
  // Stored in time order with runs of equal times, and stored out of order.
  const std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::string>>> cases = {
      {{10, 20, 20, 20, 30, 30}, {"d4", "d5", "d1", "d2", "d3", "d0"}},
      {{20, 10, 20, 30, 10, 20}, {"d3", "d0", "d2", "d5", "d1", "d4"}},
      {{5, 5, 5}, {"d0", "d1", "d2"}},
  };
  for (const auto& [times, expected] : cases) {
    testing::exec(conn_, "DELETE FROM documents");
    for (std::size_t i = 0; i < times.size(); ++i)
      doc("d" + std::to_string(i), std::nullopt, "n", std::nullopt, "md", times[i]);
    auto ids = [](const auto& docs) {
      std::vector<std::string> out;
      for (const auto& d : docs) out.push_back(d.id);
      return out;
    };
    auto live = documents_list(conn_);
    auto all = document_list_all(conn_);
    auto snapshot = document_list_for_snapshot(conn_);
    ASSERT_TRUE(live.ok() && all.ok() && snapshot.ok());
    EXPECT_EQ(ids(*live), expected);
    EXPECT_EQ(ids(*all), expected);
    EXPECT_EQ(ids(*snapshot), expected);
  }
}

// A document counts as trashed alone when it has no folder, when its folder is live, or when its
// stamp differs from its folder's. Here with and deep share the stamp 50 with their folders and
// belong to the folder's item, while before has 30 against 50.
TEST_F(DocumentStore, LiveListCountsTheTrashAsTheTrashViewDoes) {
  folder("gone", std::nullopt, "Gone", 0, 50);
  folder("child", std::string("gone"), "Child", 0, 50);     // went with its parent
  folder("early", std::string("gone"), "Early", 0, 40);     // went alone, before
  folder("live", std::nullopt, "Live", 0);
  folder("alone", std::string("live"), "Alone", 0, 70);
  doc("with", std::string("gone"), "a", 50);                // went with its folder
  doc("deep", std::string("child"), "b", 50);               // with the folder's parent
  doc("before", std::string("gone"), "c", 30, "md", 900);   // alone, before its folder
  doc("loose", std::string("live"), "d", 60);
  doc("root", std::nullopt, "e", 80);
  doc("here", std::string("live"), "f", std::nullopt, "md", 2000);
  doc("top", std::nullopt, "g", std::nullopt, "md", 3000);
  auto trashed = knowledge_trashed_folders(conn_);
  ASSERT_TRUE(trashed.ok()) << trashed.error().text();
  EXPECT_EQ(trashed->items, 3u);  // gone, early, alone
  auto live = documents_list_counting_trash(conn_, trashed->folders);
  ASSERT_TRUE(live.ok()) << live.error().text();
  EXPECT_EQ(live->trashed_alone, 3u);  // before, loose, root
  // The two partial counts must add up to the total that is read separately, here 3 + 3 = 6.
  EXPECT_EQ(trashed->items + live->trashed_alone, knowledge_trash_count(conn_).value());
  auto items = knowledge_trash_items(conn_);
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(items->size(), 6u);
  std::vector<std::string> ids;
  for (const auto& d : live->documents) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"top", "here"}));
  std::string text;
  auto alone = documents_json_counting_trash(conn_, trashed->folders, text);
  ASSERT_TRUE(alone.ok()) << alone.error().text();
  EXPECT_EQ(*alone, 3u);
  EXPECT_EQ(text, json::to_text(live->documents));
}

// The tree writes its documents straight from the rows; the text must be the
// one the records of documents_list write, whatever the rows hold.
TEST_F(DocumentStore, DocumentsWrittenFromRowsAreTheRecordListsText) {
  folder("f", std::nullopt, "F");
  // The rows strain different parts of the writer: b has control characters, an emoji and a null
  // size, c an infinite progress and escaped tags, d the largest 32-bit chunk count and unreadable
  // tags, and e a sort of 2^53 + 1, which a double cannot hold exactly.
  const char* rows[] = {
      "('a', 'Plain', 'md', '', 10, 0, 'pending', 0, NULL, 30, 31, NULL, '', '[\"a\",\"b\"]', 1, 0, 0, 0, NULL, 32)",
      "('b', 'Quote \" back \\ slash / ' || char(1) || char(9) || ' Vânzări 😀', 'pdf', '/d/x.pdf', NULL, 7, "
      "'indexed', 0.37, NULL, 20, 21, 'f', 'line' || char(10) || 'two', '[ \"a\" , \"Ș\" ]', 0, 1, 1, -3, NULL, 22)",
      "('c', 'Err', 'url', 'https://a.test/x?q=\"1\"', NULL, 0, 'error', 9e999, 'Nu s-a putut citi „x”.', 20, 20, "
      "NULL, 'd', '[\"a\\\"b\",\"c\\u0041\"]', 1, 0, 0, 5, NULL, 20)",
      "('d', 'Damaged', 'txt', '', 0, 4294967295, 'processing', 1, NULL, 40, 41, 'f', '', 'not json', 1, 0, 1, 0, "
      "NULL, 42)",
      "('e', 'Empty tags', 'docx', '', 5, 1, 'empty', 0.5, NULL, 20, 20, NULL, '', '[]', 1, 0, 0, 9007199254740993, "
      "NULL, -1)",
      "('t', 'Trashed', 'md', '', 1, 0, 'pending', 0, NULL, 50, 50, NULL, '', '[]', 1, 0, 0, 0, 99, 50)",
  };
  // In time order, with equal times, and out of order: each order of the rows
  // is stored afresh so rowids follow it.
  const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4, 5}, {3, 0, 4, 1, 5, 2}, {5, 4, 3, 2, 1, 0}};
  // Rows b, c and e share created_at 20, so ties can fall differently in each order; the written
  // text must settle them as documents_list does.
  for (const auto& order : orders) {
    testing::exec(conn_, "DELETE FROM documents");
    for (int k : order)
      testing::exec(conn_, std::string("INSERT INTO documents (id, name, kind, source, size_bytes, chunk_count, "
                                       "status, progress, error, created_at, updated_at, folder_id, description, "
                                       "tags, active, pinned, all_agents, sort, deleted_at, modified_at) VALUES ") +
                               rows[k]);
    auto list = documents_list(conn_);
    ASSERT_TRUE(list.ok()) << list.error().text();
    ASSERT_EQ(list->size(), 5u);
    // A text that is not empty at the start shows that the writer appends and keeps what the
    // caller had.
    std::string text = "x";
    auto alone = documents_json_counting_trash(conn_, {}, text);
    ASSERT_TRUE(alone.ok()) << alone.error().text();
    // No trashed folders were passed in, and t has no folder, so it is the one document trashed
    // alone.
    EXPECT_EQ(*alone, 1u);
    EXPECT_EQ(text, "x" + json::to_text(*list)) << order[0];
  }
  testing::exec(conn_, "DELETE FROM documents");
  std::string text;
  ASSERT_TRUE(documents_json_counting_trash(conn_, {}, text).ok());
  EXPECT_EQ(text, "[]");
}

// Live documents are counted whatever their status, but chunks are summed only over the indexed
// ones: a and b give 4 + 3 = 7, and c adds a document but none of its 9 chunks.
TEST_F(DocumentStore, LiveCountsLeaveOutTheTrashAndChunksOfUnindexedDocuments) {
  // An empty table must give zeros, although a plain SQL sum over no rows is NULL.
  auto empty = live_document_counts(conn_);
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(empty->documents, 0u);
  EXPECT_EQ(empty->chunks, 0u);
  doc("a", std::nullopt, "a");
  doc("b", std::nullopt, "b");
  doc("c", std::nullopt, "c");
  doc("gone", std::nullopt, "gone", 50);
  testing::exec(conn_, "UPDATE documents SET status = 'indexed', chunk_count = 4 WHERE id IN ('a', 'gone')");
  testing::exec(conn_, "UPDATE documents SET status = 'indexed', chunk_count = 3 WHERE id = 'b'");
  testing::exec(conn_, "UPDATE documents SET status = 'processing', chunk_count = 9 WHERE id = 'c'");
  auto counts = live_document_counts(conn_);
  ASSERT_TRUE(counts.ok()) << counts.error().text();
  EXPECT_EQ(counts->documents, 3u);
  EXPECT_EQ(counts->chunks, 7u);
}

// Tags are read whole or not at all: a list cut off after its first item gives no tags, not that
// one item.
TEST_F(DocumentStore, BadTagsReadAsEmptyAndTheRowStaysListed) {
  doc("a", std::nullopt, "a");
  for (const char* bad : {"not json", "{\"a\":1}", "[1,2]", "[\"x\",", "", "[\"x\"]]", "[\"x\",]", "[\"x]"}) {
    testing::exec(conn_, std::string("UPDATE documents SET tags = '") + bad + "' WHERE id = 'a'");
    auto all = document_list_all(conn_);
    ASSERT_TRUE(all.ok()) << bad;
    ASSERT_EQ(all->size(), 1u);
    EXPECT_TRUE(all->front().tags.empty()) << bad;
  }
}

TEST_F(DocumentStore, TagsReadWithAndWithoutEscapesOrSpaces) {
  doc("a", std::nullopt, "a");
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"[]", {}},
      {"[\"\"]", {""}},
      {"[\"Vânzări\",\"x\"]", {"Vânzări", "x"}},
      {"[ \"a\" , \"b\" ]", {"a", "b"}},
      {"[\"a\\\"b\",\"c\\u0041\"]", {"a\"b", "cA"}},
  };
  for (const auto& [stored, tags] : cases) {
    testing::exec(conn_, std::string("UPDATE documents SET tags = '") + stored + "' WHERE id = 'a'");
    auto d = document_get(conn_, "a");
    ASSERT_TRUE(d.ok()) << stored;
    EXPECT_EQ(d->tags, tags) << stored;
  }
}

TEST_F(DocumentStore, NonFiniteProgressIsWrittenAsNull) {
  doc("a", std::nullopt, "a");
  // SQLite keeps an infinite REAL; NaN cannot be stored, so the record is set by hand.
  testing::exec(conn_, "UPDATE documents SET progress = 9e999 WHERE id = 'a'");
  // The literal 9e999 is beyond the range of a double and is stored as infinity. Reading keeps it,
  // and the writer turns it into null, since JSON has no number for infinity or NaN.
  auto d = document_get(conn_, "a");
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_TRUE(std::isinf(d->progress));
  EXPECT_NE(json::to_text(*d).find("\"progress\":null"), std::string::npos);
  d->progress = std::nanf("");
  EXPECT_NE(json::to_text(*d).find("\"progress\":null"), std::string::npos);
}

TEST_F(DocumentStore, JsonKeysFollowTheColumnList) {
  auto d = document_insert(conn_, "n", DocKind::pdf, "/x.pdf", 3, std::nullopt);
  ASSERT_TRUE(d.ok());
  const std::string text = json::to_text(*d);
  // The search position moves past each key found, so a key written before its predecessor in the
  // column list is not found and the test fails.
  std::size_t at = 0;
  std::string_view columns = kDocumentColumns;
  while (!columns.empty()) {
    auto comma = columns.find(", ");
    std::string key = "\"" + std::string(columns.substr(0, comma)) + "\":";
    auto found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found + key.size();
    // The last name has no comma after it, so an empty view must end the loop.
    columns = comma == std::string_view::npos ? std::string_view{} : columns.substr(comma + 2);
  }
}

TEST_F(DocumentStore, UnknownKindMakesTheListFailWhole) {
  doc("a", std::nullopt, "a");
  doc("b", std::nullopt, "b");
  // SQLite skips CHECK constraints while this is on, so a kind the code does not know can be
  // stored.
  testing::exec(conn_, "PRAGMA ignore_check_constraints = ON");
  testing::exec(conn_, "UPDATE documents SET kind = 'exe' WHERE id = 'b'");
  // One unreadable kind fails the whole list, and the sound row a is not returned by itself;
  // damaged tags, by contrast, read as empty.
  auto all = document_list_all(conn_);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().code, "db");
  std::string text;
  auto written = documents_json_counting_trash(conn_, {}, text);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, "db");
  EXPECT_EQ(written.error().message, all.error().message);
}

// A cell stored with a type its column does not hold, or text that is not
// UTF-8, fails the tree's text as it fails the records, with the same error.
TEST_F(DocumentStore, BadCellsFailTheWrittenListAsTheRecords) {
  const char* damage[] = {
      "name = x'6869'",          // a blob
      "name = CAST(x'ff' AS TEXT)",  // not UTF-8
      "created_at = 'late'",     // text in an integer column
      "modified_at = 2.5",       // a real in an integer column
      "deleted_at = 'x'",        // the Trash stamp unreadable
      "folder_id = x'07', deleted_at = 5",  // a trashed row's folder a blob
  };
  for (const char* set : damage) {
    testing::exec(conn_, "DELETE FROM documents");
    doc("a", std::nullopt, "a");
    // Both checks are turned off so that the damage can be stored; the last case names a folder
    // that does not exist.
    testing::exec(conn_, "PRAGMA ignore_check_constraints = ON; PRAGMA foreign_keys = OFF");
    testing::exec(conn_, std::string("UPDATE documents SET ") + set + " WHERE id = 'a'");
    // This list is the reference because it also reads trashed rows, and the last two cases set
    // deleted_at.
    auto all = document_list_all(conn_);
    ASSERT_FALSE(all.ok()) << set;
    std::string text;
    auto written = documents_json_counting_trash(conn_, {}, text);
    // A trashed row has no place in the written text, yet its bad stamp or folder must still fail
    // the call, which also counts the Trash.
    ASSERT_FALSE(written.ok()) << set;
    EXPECT_EQ(written.error().code, "db") << set;
    EXPECT_EQ(written.error().message, all.error().message) << set;
  }
}

}  // namespace
}  // namespace corvane::db
