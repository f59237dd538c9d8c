// The indexing pass through the real worker: batches and progress, empty
// and failed documents, the save-count guard, the queue's once-only rule,
// deletion and the Trash, and the chunks as stored.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "db/access.hpp"
#include "knowledge/doc_steps.hpp"
#include "knowledge/embedder.hpp"
#include "knowledge/indexer.hpp"
#include "knowledge/markdown.hpp"
#include "knowledge/steps.hpp"
#include "knowledge_indexing/service_fixture.hpp"

namespace corvane::knowledge::testing {
namespace {

// A Markdown text of `n` sections, one chunk each.
std::string sections(int n, const std::string& word = "text") {
  std::string out;
  // For n = 1 and the word "new" this gives "# Part 0", a blank line and "The new of part 0."; the
  // heading is stored apart from the chunk's text, so the text column holds only the sentence.
  for (int i = 0; i < n; ++i) out += fmt::format("# Part {}\n\nThe {} of part {}.\n\n", i, word, i);
  return out;
}

class Indexer : public ServiceTest {
 protected:
  // Call it before adding a document, since the worker may start on it at once. With `gated` set,
  // the test has to release every embed() call, or the pass never ends.
  std::shared_ptr<FakeEmbedder> preset(bool gated = false) {
    auto e = std::make_shared<FakeEmbedder>(rt_, gated);
    knowledge_preset_embedder_set(svc(), e);
    return e;
  }
};

TEST_F(Indexer, SixteenChunksInOneBatchSeventeenInTwo) {
  // The batch counts below rest on one chunk for each section, so the splitter is checked first.
  ASSERT_EQ(markdown_chunks(sections(16)).size(), 16u);
  ASSERT_EQ(markdown_chunks(sections(17)).size(), 17u);
  auto embedder = preset();
  const std::string a = add_md(sections(16));
  EXPECT_EQ(wait_end(a)["status"], "indexed");
  // Sixteen chunks fill one batch exactly, with no empty second call after it.
  EXPECT_EQ(embedder->batches(), (std::vector<std::size_t>{16}));

  const std::string b = add_md(sections(17));
  auto end = wait_end(b);
  EXPECT_EQ(end["status"], "indexed");
  EXPECT_EQ(end["chunks_done"], 17);
  // The list covers both documents: the first 16 belongs to `a`, while 16 and 1 are the seventeen
  // chunks of `b`.
  EXPECT_EQ(embedder->batches(), (std::vector<std::size_t>{16, 16, 1}));
  auto steps = progress_of(b);
  // Two events before any vectors, one after each of the two batches, and the final one.
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_FLOAT_EQ(steps[0]["progress"].get<float>(), 0.02f);
  EXPECT_FLOAT_EQ(steps[1]["progress"].get<float>(), 0.1f);
  // Embedding takes up 0.88 of the bar, starting from 0.1: 16 of 17 chunks give 14.08 / 17 + 0.1,
  // about 0.928.
  EXPECT_FLOAT_EQ(steps[2]["progress"].get<float>(), 16.0f * 0.88f / 17.0f + 0.1f);
  EXPECT_EQ(steps[2]["chunks_done"], 16);
  EXPECT_EQ(steps[3]["chunks_done"], 17);
  EXPECT_EQ(steps[4]["progress"], 1.0);

  // idx 0 … n−1 in chunk order, the headings kept.
  EXPECT_EQ(q("SELECT group_concat(idx, ',') FROM (SELECT idx FROM chunks WHERE doc_id = '" + b + "' ORDER BY idx)"),
            "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
  EXPECT_EQ(q("SELECT heading FROM chunks WHERE doc_id = '" + b + "' AND idx = 3"), "Part 3");
  // The three columns are joined without separators: 17 chunks, "indexed" and 1.0.
  EXPECT_EQ(q("SELECT chunk_count || status || progress FROM documents WHERE id = '" + b + "'"), "17indexed1.0");
  EXPECT_EQ(doc_models_load(svc()).at(b), "fake:test");
}

TEST_F(Indexer, EmptyMarkdownEndsEmptyWithOrWithoutEmbedder) {
  const std::string without = add_md("");
  auto end = wait_end(without);
  EXPECT_EQ(end["status"], "empty");
  EXPECT_EQ(end["progress"], 1.0);
  EXPECT_EQ(q("SELECT status || chunk_count FROM documents WHERE id = '" + without + "'"), "empty0");
  EXPECT_EQ(doc_models_load(svc()).count(without), 0u);

  preset();
  // Blanks and line breaks alone make no chunk, so this text ends like the zero-length one.
  const std::string with = add_md("   \n\n");
  EXPECT_EQ(wait_end(with)["status"], "empty");
  // The embedder's id is recorded even though there was nothing to embed; in the first half there
  // was no id to record.
  EXPECT_EQ(doc_models_load(svc()).at(with), "fake:test");
}

TEST_F(Indexer, PageWithoutEmbedderFailsUnfetchedAndComesBackOnTheNextScan) {
  auto made = doc_add_url_step(svc(), "http://127.0.0.1:9/page", std::nullopt);
  ASSERT_TRUE(made.ok());
  auto end = wait_end(made->id);
  EXPECT_EQ(end["status"], "error");
  // The missing embedder is reported, not the unreachable address, which shows that the pass stops
  // before the download.
  EXPECT_EQ(end["error"], i18n::tr(texts::kNoEmbedder));
  EXPECT_EQ(doc_models_load(svc()).count(made->id), 0u);

  // With an embedder the scan queues it again (no model was recorded).
  auto embedder = preset();
  rt_.block_on(knowledge_index_pending(shared()));
  // The error of the first pass is still in the event log; a skip of 1 passes over it, where 0
  // would return that old event at once.
  auto again = wait_end(made->id, 1);
  EXPECT_EQ(again["status"], "error");
  // This time the text is the download's own failure, so the pass got beyond the embedder check.
  EXPECT_EQ(again["error"], "Pagina nu a putut fi descărcată. Verifică adresa și conexiunea la internet.");
}

TEST_F(Indexer, SaveDuringThePassDropsItAndTheNextPassStoresTheNewText) {
  auto embedder = preset(true);
  const std::string id = add_md(sections(1, "old"));
  // Once embed() has been entered, the pass already holds the old text, so the save below falls in
  // the middle of it. Without this wait the save could come first and there would be nothing to
  // drop.
  embedder->wait_entered(1);
  auto saved = doc_save_step(svc(), id, sections(1, "new"), false);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  embedder->release();
  // The second call belongs to the pass that the save brought about; the vectors of the first call
  // are for text that is no longer current.
  embedder->wait_entered(2);
  embedder->release();
  auto end = wait_end(id);
  EXPECT_EQ(end["status"], "indexed");
  EXPECT_EQ(q("SELECT text FROM chunks WHERE doc_id = '" + id + "'"), "The new of part 0.");
  EXPECT_EQ(embedder->batches().size(), 2u);
}

TEST_F(Indexer, QueuedTwiceIndexedOnce) {
  auto embedder = preset(true);
  const std::string first = add_md(sections(1));
  // The worker is now held on the first document, so the second stays in the queue while it is
  // queued three times: once by add_md() and twice by hand.
  embedder->wait_entered(1);
  const std::string second = add_md(sections(2));
  knowledge_enqueue(svc(), second);
  knowledge_enqueue(svc(), second);
  embedder->release();
  embedder->wait_entered(2);
  embedder->release();
  wait_end(second);
  // A third document behind it proves the queue held nothing more.
  const std::string third = add_md(sections(3));
  embedder->wait_entered(3);
  embedder->release();
  wait_end(third);
  std::size_t passes = 0;
  // Each pass opens with progress 0.02, so counting that value counts the passes.
  for (auto& p : progress_of(second))
    if (p["progress"].get<float>() == 0.02f) ++passes;
  EXPECT_EQ(passes, 1u);
  EXPECT_EQ(embedder->batches().size(), 3u);
}

TEST_F(Indexer, DeletedDuringThePassLeavesNoChunksAndNoFinalEvent) {
  auto embedder = preset(true);
  const std::string id = add_md(sections(2));
  embedder->wait_entered(1);
  // The row goes away directly in the database while the pass waits inside embed(), so the pass
  // learns of it only when it comes to store its result.
  sql("DELETE FROM documents WHERE id = '" + id + "'");
  embedder->release();
  // A second document ends only after the worker is done with the first; without it, the checks
  // below could run before the first pass had a chance to store anything.
  const std::string next = add_md(sections(1));
  embedder->wait_entered(2);
  embedder->release();
  wait_end(next);
  EXPECT_EQ(q("SELECT count(*) FROM chunks WHERE doc_id = '" + id + "'"), "0");
  for (auto& p : progress_of(id)) EXPECT_EQ(p["status"], "processing");
}

TEST_F(Indexer, ScanQueuesByStatusAndModelAndNeverTheTrash) {
  auto embedder = preset();
  const std::string done = add_md(sections(1));
  wait_end(done);
  const std::string trashed = add_md(sections(1));
  wait_end(trashed);
  // The pending status would let the scan pick the row up, so only `deleted_at` keeps it out.
  sql("UPDATE documents SET deleted_at = 5, status = 'pending' WHERE id = '" + trashed + "'");
  // The same model: nothing to do; a new model: the live document again.
  rt_.block_on(knowledge_index_pending(shared()));
  // The recorded model of `done` is still fake:test, so the new id no longer matches and the next
  // scan queues the document.
  embedder->id = "fake:other";
  rt_.block_on(knowledge_index_pending(shared()));
  EXPECT_EQ(wait_end(done, 1)["status"], "indexed");
  // This document is queued behind whatever the scans added; once it has ended, a pass of the
  // trashed one would have left its events too.
  const std::string marker = add_md(sections(1));
  wait_end(marker);
  EXPECT_EQ(progress_of(trashed).size(), 4u);  // only its first pass
  EXPECT_EQ(doc_models_load(svc()).at(done), "fake:other");
}

TEST_F(Indexer, EmbeddingFailureNamesTheEmbedderAndRecordsNoModel) {
  auto embedder = preset();
  // Set before the document is queued, because embed() reads `fail` outside its mutex.
  embedder->fail = app_error_new(codes::provider, "down");
  const std::string id = add_md(sections(1));
  auto end = wait_end(id);
  EXPECT_EQ(end["status"], "error");
  // The message carries the embedder's label, not its id, followed by the text of its own error.
  EXPECT_EQ(end["error"], "Calculul vectorilor (Fake · test) a eșuat: down");
  EXPECT_EQ(doc_models_load(svc()).count(id), 0u);
}

TEST_F(Indexer, MissingStoredCopyIsTheReadFailure) {
  preset();
  // The row is inserted through the database layer and points to a file that does not exist; the
  // test has to queue it itself.
  auto made = db::with_db(*db_, [](db::Connection& conn) {
    return db::document_insert(conn, "a.pdf", DocKind::pdf, "/x/a.pdf", 10, std::nullopt);
  });
  ASSERT_TRUE(made.ok());
  knowledge_enqueue(svc(), made->id);
  auto end = wait_end(made->id);
  EXPECT_EQ(end["status"], "error");
  // Only the opening words are compared; what follows the colon is left open.
  EXPECT_TRUE(end["error"].get<std::string>().starts_with("Fișierul nu poate fi citit: ")) << end["error"];
}

}  // namespace
}  // namespace corvane::knowledge::testing
