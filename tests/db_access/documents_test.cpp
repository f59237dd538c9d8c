// Document and chunk statements on a real database file.
#include <gtest/gtest.h>

#include "db/access.hpp"
#include "db/db_fixture.hpp"
#include "db/documents.hpp"
#include "db/open.hpp"
#include "i18n/language.hpp"

namespace corvane::db {
namespace {

using testing::exec;
using testing::scalar;

// The tests run the document functions against the real schema in a fresh file. The helpers write
// their rows with plain SQL, so a test can set up states that the functions would not produce, and
// results are read back either through the functions or as one string from a query.
class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db_open_file(dir_.file("corvane.sqlite"));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    conn_ = std::move(opened).value();
  }
  // chunk_count is stored as given and is not tied to the rows of add_chunks, so the two can
  // disagree. The id doubles as the name, created_at as updated_at, and a trashed document gets
  // deleted_at 5.
  void add_doc(const std::string& id, const std::string& status, int chunk_count, std::int64_t created_at = 1,
               bool trashed = false) {
    auto st = conn_.execute(
        "INSERT INTO documents (id, name, kind, source, status, chunk_count, created_at, updated_at, deleted_at, tags) "
        "VALUES (?1, ?1, 'txt', '', ?2, ?3, ?4, ?4, ?5, '[\"a\"]')",
        id, status, chunk_count, created_at, trashed ? std::optional<std::int64_t>(5) : std::nullopt);
    ASSERT_TRUE(st.ok()) << st.error().text();
  }
  // The document must exist first because of the foreign key. Each text names its origin, such as
  // "a#2", and the embedding bytes 00 00 80 3F are the little-endian float 1.0.
  void add_chunks(const std::string& doc, int n) {
    for (int i = n - 1; i >= 0; --i) {  // stored out of order on purpose
      auto st = conn_.execute("INSERT INTO chunks (doc_id, idx, text, embedding) VALUES (?1, ?2, ?3, x'0000803f')",
                              doc, i, doc + "#" + std::to_string(i));
      ASSERT_TRUE(st.ok());
    }
  }
  // Gives the texts in the order they were returned, so one comparison covers both selection and
  // order. No list means every live document, while an empty list means none.
  std::vector<std::string> live(const std::optional<std::vector<std::string>>& ids) {
    auto chunks = chunks_of_live_documents(conn_, ids);
    EXPECT_TRUE(chunks.ok()) << chunks.error().text();
    std::vector<std::string> out;
    if (chunks.ok())
      for (const auto& c : *chunks) out.push_back(c.text);
    return out;
  }
  // The whole table as one string, sorted in the subquery so that storage order does not matter.
  // Without coalesce an empty table would give NULL, as group_concat has no rows to join.
  std::string chunk_dump() {
    return scalar(conn_, "SELECT count(*) || ':' || coalesce(group_concat(doc_id || '/' || idx || '/' || text), '') "
                         "FROM (SELECT * FROM chunks ORDER BY doc_id, idx)");
  }

  // Declared first so that the connection closes before the directory is removed.
  testing::TempDir dir_;
  Connection conn_;
};

// A global, because the callback is registered with a null context pointer.
int statement_count = 0;
int count_statement(unsigned, void*, void*, void*) {
  ++statement_count;
  return 0;
}

TEST_F(Documents, EmptyIdListRunsNoStatement) {
  add_doc("d1", "indexed", 2);
  add_chunks("d1", 2);
  // Installed after the rows are written, so their inserts are not counted.
  sqlite3_trace_v2(conn_.raw(), SQLITE_TRACE_STMT, count_statement, nullptr);
  statement_count = 0;
  EXPECT_TRUE(live(std::vector<std::string>{}).empty());
  EXPECT_EQ(statement_count, 0);
  // Shows that the counter works, and that the chunks of a document arrive with a single
  // statement.
  EXPECT_EQ(live(std::vector<std::string>{"d1"}).size(), 2u);
  EXPECT_EQ(statement_count, 1);
  sqlite3_trace_v2(conn_.raw(), 0, nullptr, nullptr);
}

TEST_F(Documents, LiveChunksFollowStatusTrashAndOrder) {
  add_doc("a", "indexed", 3);
  add_chunks("a", 3);
  add_doc("b", "pending", 0);
  add_chunks("b", 1);  // chunks of a document waiting with chunk_count 0 are not served
  add_doc("c", "processing", 5);
  add_chunks("c", 5);
  add_doc("e", "error", 1);
  add_chunks("e", 1);
  add_doc("m", "empty", 1);
  add_chunks("m", 1);
  add_doc("t", "indexed", 1, 1, true);
  add_chunks("t", 1);

  // Served are the indexed a and the processing c, whose chunks remain readable while it is being
  // worked on. Left out are b (pending, count 0), e (error), m (empty) and t (in the trash),
  // though each has a chunk stored.
  EXPECT_EQ(live(std::nullopt), (std::vector<std::string>{"a#0", "a#1", "a#2", "c#0", "c#1", "c#2", "c#3", "c#4"}));
  EXPECT_EQ(live(std::vector<std::string>{"a"}), (std::vector<std::string>{"a#0", "a#1", "a#2"}));
  // Naming a document does not get round the filter: of the four, c alone contributes, with its 5
  // chunks.
  EXPECT_EQ(live(std::vector<std::string>{"c", "b", "e", "t"}).size(), 5u);
  EXPECT_TRUE(live(std::vector<std::string>{"nope"}).empty());

  auto chunks = chunks_of_live_documents(conn_, std::vector<std::string>{"a"});
  ASSERT_TRUE(chunks.ok());
  EXPECT_EQ((*chunks)[1].idx, 1u);
  EXPECT_EQ((*chunks)[1].embedding, std::vector<float>{1.0f});
  EXPECT_EQ((*chunks)[1].page, std::nullopt);
}

TEST_F(Documents, ChunkReplacementIsAllOrNothing) {
  add_doc("d1", "pending", 1);
  add_chunks("d1", 1);
  // Covers the optional fields both ways: a page and a title against none, two floats against an
  // empty embedding. Both doc_id values are wrong on purpose.
  std::vector<Chunk> chunks = {{"ignored", 0, 3, "ăb", {0.5f, -2.0f}, "Titlu"}, {"x", 1, std::nullopt, "c", {}, std::nullopt}};
  // The old chunk also has index 0, so it must be gone before the new one goes in, or the two
  // would clash.
  ASSERT_TRUE(document_chunks_replace(conn_, "d1", chunks).ok());
  EXPECT_EQ(scalar(conn_, "SELECT status || ',' || chunk_count || ',' || progress FROM documents"), "indexed,2,1.0");
  auto back = chunks_of_live_documents(conn_, std::nullopt);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 2u);
  chunks[0].doc_id = chunks[1].doc_id = "d1";  // stored under the given document
  EXPECT_EQ(*back, chunks);
  // Little-endian floats: 0.5 is 0x3F000000 and is stored as 0000003F, -2.0 is 0xC0000000 and is
  // stored as 000000C0.
  EXPECT_EQ(scalar(conn_, "SELECT hex(embedding) FROM chunks WHERE idx = 0"), "0000003F000000C0");

  // An empty list empties the document and still marks it indexed.
  ASSERT_TRUE(document_chunks_replace(conn_, "d1", {}).ok());
  EXPECT_EQ(scalar(conn_, "SELECT status || ',' || chunk_count FROM documents"), "indexed,0");
}

TEST_F(Documents, ChunkReplacementOnAMissingDocument) {
  add_doc("d1", "indexed", 2);
  add_chunks("d1", 2);
  // Compared again after the three failing calls below, which must leave the chunks as they were.
  const std::string before = chunk_dump();

  LanguageOverride en(1);
  // With no chunk to insert, no foreign key can fail, and the missing document is reported as
  // "not_found".
  auto none = document_chunks_replace(conn_, "gone", {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, "not_found");
  EXPECT_EQ(none.error().message, "The document doesn't exist.");

  // With a chunk, the same missing document gives a "db" error, as the row has no document to
  // refer to. Callers cannot count on one code for both cases.
  auto refused = document_chunks_replace(conn_, "gone", {{"gone", 0, std::nullopt, "t", {1.0f}, std::nullopt}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "db");

  // A failure in the middle: the second chunk repeats an index.
  auto clash = document_chunks_replace(conn_, "d1", {{"", 7, std::nullopt, "x", {}, std::nullopt},
                                                     {"", 7, std::nullopt, "y", {}, std::nullopt}});
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().code, "db");

  // The clash came after a first insert under d1; the unchanged dump shows that this insert and
  // the removal of the old chunks were both undone.
  EXPECT_EQ(chunk_dump(), before);
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(Documents, ClearStatusChangeAndDelete) {
  add_doc("d1", "indexed", 2);
  add_chunks("d1", 2);
  ASSERT_TRUE(document_chunks_clear(conn_, "d1").ok());
  // Clearing sets the status "empty", unlike a replacement with an empty list, which sets
  // "indexed".
  EXPECT_EQ(scalar(conn_, "SELECT status || ',' || chunk_count || ',' || progress FROM documents"), "empty,0,1.0");
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM chunks"), "0");
  EXPECT_EQ(document_chunks_clear(conn_, "gone").error().code, "not_found");

  // Progress is held to the range 0 to 1: 1.7 is stored as 1.0, and -0.2 below as 0.0.
  ASSERT_TRUE(document_set_status(conn_, "d1", DocStatus::processing, 1.7f, std::nullopt).ok());
  EXPECT_EQ(scalar(conn_, "SELECT status || ',' || progress FROM documents"), "processing,1.0");
  ASSERT_TRUE(document_set_status(conn_, "d1", DocStatus::error, -0.2f, std::string("bad file")).ok());
  EXPECT_EQ(scalar(conn_, "SELECT status || ',' || progress || ',' || error FROM documents"), "error,0.0,bad file");
  EXPECT_EQ(document_set_status(conn_, "gone", DocStatus::pending, 0, std::nullopt).error().code, "not_found");

  // The single time 777 goes to both modified_at and updated_at, and the error of the previous
  // step is cleared.
  ASSERT_TRUE(document_mark_changed(conn_, "d1", 1234, 777).ok());
  EXPECT_EQ(scalar(conn_, "SELECT status || ',' || size_bytes || ',' || modified_at || ',' || updated_at || ',' || "
                          "coalesce(error, 'none') FROM documents"),
            "pending,1234,777,777,none");

  // The clear above emptied the table, so the cascade needs a new chunk to remove.
  add_chunks("d1", 1);
  ASSERT_TRUE(document_delete(conn_, "d1").ok());
  EXPECT_EQ(scalar(conn_, "SELECT count(*) FROM chunks"), "0");  // cascade
  // The document is already gone, so each further delete reports it as missing, in the language
  // chosen by number.
  for (std::uint8_t lang : {0, 1, 2, 3}) {
    LanguageOverride in(lang);
    auto st = document_delete(conn_, "d1");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code, "not_found");
    const char* subjects[] = {"Documentul", "The document", "Il documento", "El documento"};
    // rfind with position 0 can match at the start only, which makes this a test for a prefix.
    EXPECT_EQ(st.error().message.rfind(subjects[lang], 0), 0u) << st.error().message;
  }
}

TEST_F(Documents, GetAndListReadTheRow) {
  add_doc("old", "indexed", 0, 10);
  add_doc("new", "pending", 0, 20);
  add_doc("bin", "indexed", 0, 30, true);
  // Tags that are not valid JSON must read as an empty list and not make the whole listing fail.
  exec(conn_, "UPDATE documents SET size_bytes = 99, folder_id = NULL, tags = 'not json' WHERE id = 'new'");
  auto list = documents_list(conn_);
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  // Newest first: created_at 20 comes before 10. The trashed document is the newest, at 30, and is
  // not listed.
  EXPECT_EQ((*list)[0].id, "new");
  EXPECT_EQ((*list)[0].size_bytes, std::optional<std::uint64_t>(99));
  EXPECT_TRUE((*list)[0].tags.empty());
  EXPECT_EQ((*list)[1].tags, std::vector<std::string>{"a"});
  // A read by id still finds a document in the trash, so a caller has to look at deleted_at
  // itself.
  auto trashed = document_get(conn_, "bin");
  ASSERT_TRUE(trashed.ok());
  EXPECT_EQ(trashed->deleted_at, std::optional<std::int64_t>(5));
  EXPECT_EQ(document_get(conn_, "nope").error().code, "not_found");
}

TEST_F(Documents, StorageCountsUtf8BytesAndEmbeddings) {
  // No chunks at all gives 0 and not an error.
  EXPECT_EQ(*knowledge_storage_bytes(conn_), 0);
  add_doc("d1", "indexed", 1);
  // Three characters, one of them two bytes long, and two floats.
  ASSERT_TRUE(document_chunks_replace(conn_, "d1", {{"", 0, std::nullopt, "aăb", {1.0f, 2.0f}, std::nullopt}}).ok());
  // The text takes 1 + 2 + 1 = 4 bytes and the two floats 2 * 4 = 8, so 12 in all; counting
  // characters would give 11.
  EXPECT_EQ(*knowledge_storage_bytes(conn_), 4 + 8);
}

}  // namespace
}  // namespace corvane::db
