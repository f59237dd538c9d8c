// The service's shared records and the status steps: queue, chunk index,
// save counts with the guard, the empty and error endings, and the record
// of embedders under concurrent writers.
#include <gtest/gtest.h>

#include <thread>

#include "db/access.hpp"
#include "knowledge/doc_steps.hpp"
#include "knowledge/steps.hpp"
#include "knowledge_indexing/service_fixture.hpp"

namespace corvane::knowledge::testing {
namespace {

// Calls the service's steps directly and checks the outcome through SQL, the collected events and
// the service's own fields. Three pieces of state are at work: a save count per document, the
// shared chunk cache, and one settings row that maps document ids to models. Tests that need
// stored chunks start from indexed_doc(), which leaves one document with chunks of idx 0 and 1.
// The cache does not notice rows changed by raw SQL, so a test has to clear it before it can see
// such a change.
class Steps : public ServiceTest {
 protected:
  // A document row with two chunks, `indexed`, written without the worker.
  std::string indexed_doc() {
    auto made = db::with_db(*db_, [](db::Connection& conn) {
      return db::document_insert(conn, "d", DocKind::txt, "", 1, std::nullopt);
    });
    EXPECT_TRUE(made.ok());
    std::vector<db::Chunk> chunks(2);
    chunks[0].text = "a";
    chunks[0].embedding = {1, 0};
    chunks[1].idx = 1;
    chunks[1].text = "b";
    chunks[1].embedding = {0, 1};
    EXPECT_TRUE(db::db_document_chunks_replace(*db_, made->id, chunks).ok());
    return made->id;
  }
};

TEST_F(Steps, GuardStoresOnlyWhileNoSaveCameBetween) {
  const std::string id = "doc-1";
  int writes = 0;
  EXPECT_EQ(knowledge_save_count(svc(), id), 0u);
  // The number passed is the save count the caller saw earlier, and the write runs only while the
  // count still equals it. The count goes 0, 1, 2 here: the writes given 0 at the start and 2 at
  // the end run, the stale 0 and 1 do not, so writes ends at 2.
  EXPECT_TRUE(knowledge_write_if_current(svc(), id, 0, [&] { ++writes; }));
  knowledge_save_count_bump(svc(), id);
  EXPECT_FALSE(knowledge_write_if_current(svc(), id, 0, [&] { ++writes; }));
  knowledge_save_count_bump(svc(), id);
  EXPECT_FALSE(knowledge_write_if_current(svc(), id, 1, [&] { ++writes; }));
  EXPECT_TRUE(knowledge_write_if_current(svc(), id, 2, [&] { ++writes; }));
  EXPECT_EQ(writes, 2);
  // Counts are kept per document: two bumps of doc-1 leave an id never seen before at 0.
  EXPECT_EQ(knowledge_save_count(svc(), "other"), 0u);
}

TEST_F(Steps, ChunkCacheLoadsOnceAndReloadsAfterClear) {
  const std::string id = indexed_doc();
  auto first = knowledge_chunk_cache_get(svc());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value()->chunks.size(), 2u);
  // Deleting a row behind the cache makes a reload visible: a fresh load holds 1 chunk, the cached
  // one still 2.
  sql("DELETE FROM chunks WHERE idx = 1");
  auto cached = knowledge_chunk_cache_get(svc());
  EXPECT_EQ(cached.value().get(), first.value().get());  // shared, not reloaded
  knowledge_chunk_cache_clear(svc());
  auto reloaded = knowledge_chunk_cache_get(svc());
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded.value()->chunks.size(), 1u);
  // With the table gone the load fails: the caller gets the error and nothing is left in the
  // cache.
  sql("DROP TABLE chunks");
  knowledge_chunk_cache_clear(svc());
  EXPECT_FALSE(knowledge_chunk_cache_get(svc()).ok());
  EXPECT_FALSE(svc().cache);
}

TEST_F(Steps, EmptyEndingDropsChunksAndSendsProgressOne) {
  const std::string id = indexed_doc();
  // Fills the cache first, otherwise the check below that it is empty would prove nothing.
  ASSERT_TRUE(knowledge_chunk_cache_get(svc()).ok());
  doc_mark_empty_step(svc(), id, std::string("fake:test"));
  // The three columns are joined into one text: "empty", 0 chunks, and progress 1.0, as SQLite
  // writes a REAL with its decimal part.
  EXPECT_EQ(q("SELECT status || chunk_count || progress FROM documents WHERE id = '" + id + "'"), "empty01.0");
  EXPECT_EQ(q("SELECT count(*) FROM chunks"), "0");
  EXPECT_FALSE(svc().cache);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "knowledge:progress");
  EXPECT_EQ(ev[0].payload["progress"], 1.0);
  EXPECT_EQ(ev[0].payload["chunks_done"], 0);
  EXPECT_EQ(ev[1].name, "data:changed");
  EXPECT_EQ(ev[1].payload["entity"], "documents");
  EXPECT_EQ(ev[1].payload["id"], id);
  EXPECT_EQ(doc_models_load(svc()).at(id), "fake:test");
}

TEST_F(Steps, ErrorEndingKeepsChunksAndEventsGoOutEvenWhenTheRowIsGone) {
  const std::string id = indexed_doc();
  doc_model_record(svc(), id, std::string("old"));
  doc_mark_error_step(svc(), id, "broken", std::nullopt);
  EXPECT_EQ(q("SELECT status || progress || error FROM documents WHERE id = '" + id + "'"), "error0.0broken");
  EXPECT_EQ(q("SELECT count(*) FROM chunks"), "2");
  EXPECT_EQ(doc_models_load(svc()).at(id), "old");  // no model: entry as it was
  // No row has this id, yet its events still go out: the first two of the four belong to the call
  // above, ev[2] and ev[3] to this one.
  doc_mark_error_step(svc(), "gone", "x", std::nullopt);
  auto ev = events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[2].payload["doc_id"], "gone");
  EXPECT_EQ(ev[2].payload["error"], "x");
}

TEST_F(Steps, ModelRecordReplacesRemovesAndStartsFreshAfterGarbage) {
  doc_model_record(svc(), "a", std::string("m1"));
  doc_model_record(svc(), "a", std::string("m2"));
  doc_model_record(svc(), "b", std::string("m1"));
  // Here nullopt removes the entry, while doc_mark_error_step with nullopt leaves it alone.
  doc_model_record(svc(), "b", std::nullopt);
  EXPECT_EQ(doc_models_load(svc()), (std::map<std::string, std::string>{{"a", "m2"}}));
  // Valid JSON, but an array instead of an object: it reads as an empty record, and the next write
  // replaces it whole.
  sql("UPDATE settings SET value = '[1,2]' WHERE key = 'knowledge.doc_models'");
  EXPECT_TRUE(doc_models_load(svc()).empty());
  doc_model_record(svc(), "c", std::string("m3"));
  EXPECT_EQ(q("SELECT value FROM settings WHERE key = 'knowledge.doc_models'"), "{\"c\":\"m3\"}");
}

TEST_F(Steps, TwoWritersOfTheModelRecordLoseNothing) {
  // The service is made before the writers start: both must share it (two
  // first calls of svc() at once would each make one).
  KnowledgeService& service = svc();
  auto write = [&service](const std::string& prefix) {
    // All ids live in one settings value, so a write has to read, change and store the whole
    // record. If two such writes overlapped, one id would be lost and the total would fall below
    // 1000.
    for (int i = 0; i < 500; ++i) doc_model_record(service, prefix + std::to_string(i), std::string("m"));
  };
  std::thread one(write, "a");
  std::thread two(write, "b");
  one.join();
  two.join();
  EXPECT_EQ(doc_models_load(svc()).size(), 1000u);
}

TEST_F(Steps, WorkerEndsWhenTheServiceGoes) {
  auto svc = shared();
  std::weak_ptr<KnowledgeService> weak = svc;
  // Both strong references have to go, the local one and the fixture's. The weak pointer expires
  // only if the worker does not itself keep the service alive.
  svc.reset();
  svc_.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace corvane::knowledge::testing
