// The document and Trash commands' own work: a manual save of 1 MB of
// Markdown that stores a version, the Trash listing of 5,000 items with its
// expiry sweep, the purge of 1,000 trashed documents with their files, and
// the text of a web page of 2,000 chunks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "common/knowledge_folder.hpp"
#include "db/access.hpp"
#include "db/documents.hpp"
#include "db/knowledge.hpp"
#include "db/transaction.hpp"
#include "commands/knowledge/docs.hpp"
#include "knowledge/doc_steps.hpp"
#include "knowledge/trash.hpp"
#include "util/datetime.hpp"

namespace corvane::knowledge {
namespace {

// A service on a fresh data folder; with no embedder a queued document's
// pass ends early, refused.
struct World : KnowledgeBenchFolder {
  World() { start(); }
  // `n` documents in the Trash (deleted at `deleted_at`) with their files.
  void trashed(int n, std::int64_t deleted_at, bool files) {
    std::filesystem::create_directories(svc->documents);
    (void)db::with_transaction(*db, [&](db::Connection& c) -> Status {
      for (int i = 0; i < n; ++i) {
        CV_TRY(doc, db::document_insert(c, "Document " + std::to_string(i) + ".txt", DocKind::txt, "", 20, std::nullopt));
        CV_CHECK(c.execute("UPDATE documents SET deleted_at = ?2 WHERE id = ?1", doc.id, deleted_at));
        if (files) std::ofstream(document_file_path(svc->documents, doc).value()) << "Textul documentului.";
      }
      return {};
    });
  }
};

std::string markdown_of(std::size_t bytes, char tag) {
  std::string out;
  for (int section = 0; out.size() < bytes; ++section) {
    out += "## Secțiunea " + std::to_string(section) + tag + "\n\n";
    out += "Vopsitul pereților costă 20 de lei pe metru pătrat; programările se fac de luni până vineri.\n\n";
  }
  out.resize(bytes);
  return out;
}

void BM_DocSave(benchmark::State& state) {
  World w;
  const std::string texts[] = {markdown_of(1 << 20, 'a'), markdown_of(1 << 20, 'b')};
  auto doc = doc_create_step(*w.svc, "bench", std::nullopt, texts[1]);
  if (!doc) return state.SkipWithError("create failed");
  std::size_t n = 0;
  for (auto _ : state) {
    // Manual and changed: the text it replaces becomes a version each time.
    auto saved = doc_save_step(*w.svc, doc->id, texts[n++ % 2], true);
    if (!saved) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_DocSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrashList(benchmark::State& state) {
  World w;
  w.trashed(5000, now_ms(), false);
  std::size_t listed = 0;
  for (auto _ : state) {
    auto purged = knowledge_trash_purge_expired(*w.svc);
    auto items = db::with_db(*w.db, [](db::Connection& c) { return db::knowledge_trash_items(c); });
    if (!purged || !items) state.SkipWithError("list failed");
    listed = items->size();
  }
  state.counters["items"] = double(listed);
}
BENCHMARK(BM_TrashList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrashPurge(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    state.PauseTiming();
    w.trashed(1000, 5, true);
    state.ResumeTiming();
    if (!knowledge_trash_empty(*w.svc)) state.SkipWithError("purge failed");
  }
}
BENCHMARK(BM_TrashPurge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DocPageText(benchmark::State& state) {
  World w;
  auto doc = db::with_db(*w.db, [](db::Connection& c) {
    return db::document_insert(c, "https://exemplu.ro", DocKind::url, "https://exemplu.ro", std::nullopt, std::nullopt);
  });
  std::vector<db::Chunk> chunks(2000);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].idx = std::uint32_t(i);
    chunks[i].text = "Fragmentul " + std::to_string(i) +
                     " despre vopsitul pereților, prețuri, programări și garanția lucrărilor de montaj.";
    chunks[i].embedding.assign(384, 0.05f);
  }
  if (!db::db_document_chunks_replace(*w.db, doc->id, chunks)) return state.SkipWithError("chunks failed");
  const KnowledgeDocument page = db::db_document_get(*w.db, doc->id).value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = w.rt.block_on(doc_page_text(w.svc, page));
    if (!text) state.SkipWithError("page text failed");
    bytes = text->size();
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_DocPageText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane::knowledge
