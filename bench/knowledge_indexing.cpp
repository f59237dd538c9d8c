// The indexing pass of a 1 MB Markdown document end to end (file, chunks,
// an instant embedder, the store), and the load of the chunk index of
// 100,000 chunks of 384 dimensions from the database with the memory it
// takes.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include <unistd.h>

#include "common/knowledge_folder.hpp"
#include "db/access.hpp"
#include "knowledge/doc_steps.hpp"
#include "knowledge/steps.hpp"

namespace corvane::knowledge {
namespace {

// Answers at once with constant vectors, so the measured pass contains the file, chunking and
// store work but no model time.
class Instant : public EmbeddingModel {
 public:
  std::string model_id() const override { return "bench:instant"; }
  std::string model_label() const override { return "instant"; }
  boost::asio::awaitable<Result<Embeddings>> embed(std::vector<std::string> texts, bool) override {
    // One vector of 384 floats for each text, so the answer matches the request in length. An
    // empty request gets an empty answer.
    co_return Embeddings(texts.size(), std::vector<float>(384, 0.05f));
  }
};

// The ends of indexing passes, counted from the service's events; shared
// with its event sink, which lives as long as the folder's runtime.
struct PassEnds {
  // Guards ended, which the event sink writes and wait_ends() reads.
  std::mutex mu;
  std::condition_variable cv;
  // A running total that is never reset, so a waiter asks for the number of ends since the World
  // was built.
  std::size_t ended = 0;
};

// A service on a fresh data folder whose pass ends are counted.
struct World : KnowledgeBenchFolder {
  World() {
    // The capture copies the shared pointer and not `this`, so the sink keeps the counter alive by
    // itself. The member is declared further down but is already initialized when the constructor
    // body runs.
    start([ends = ends](std::string_view name, json::Value payload) {
      if (name != "knowledge:progress") return;
      const std::string status = payload.value("status", "");
      // These two statuses mean the pass is still under way. Any other one counts as an end, a
      // missing status included, since it reads as an empty string.
      if (status == "processing" || status == "pending") return;
      std::lock_guard lock(ends->mu);
      ++ends->ended;
      ends->cv.notify_all();
    });
    knowledge_preset_embedder_set(*svc, std::make_shared<Instant>());
  }
  void wait_ends(std::size_t n) {
    std::unique_lock lock(ends->mu);
    // The predicate is checked before sleeping, so an end that came in before this call is not
    // missed.
    ends->cv.wait(lock, [&] { return ends->ended >= n; });
  }
  std::shared_ptr<PassEnds> ends = std::make_shared<PassEnds>();
};

// Returns at least `bytes` bytes. The size is checked before each section and paragraph, so the
// text can run over by the last piece. The fixed seed gives the same text in each run.
std::string markdown_of(std::size_t bytes) {
  std::string out;
  std::mt19937 gen(7);
  const char* words[] = {"vopsitul", "pereților", "costă", "lei", "programare", "luni", "vineri", "ofertă",
                         "reducere", "clienți", "livrare", "garanție", "montaj", "culoare", "metru", "pătrat"};
  for (int section = 0; out.size() < bytes; ++section) {
    out += "## Secțiunea " + std::to_string(section) + "\n\n";
    for (int p = 0; p < 4 && out.size() < bytes; ++p) {
      // A period follows every twelfth word (w = 11, 23, 35, 47, 59), which makes five sentences
      // per paragraph. The modulus 16 must match the number of words above.
      for (int w = 0; w < 60; ++w) out += std::string(words[gen() % 16]) + (w % 12 == 11 ? ". " : " ");
      out += "\n\n";
    }
  }
  return out;
}

void BM_IndexMarkdown(benchmark::State& state) {
  World w;
  const std::string text = markdown_of(1 << 20);
  std::size_t n = 0;
  for (auto _ : state) {
    auto doc = doc_create_step(*w.svc, "bench", std::nullopt, text);
    if (!doc) state.SkipWithError("create failed");
    // Creating the document only starts the pass; the wait brings its end into the measured time.
    // In the third round this waits for a total of three ends.
    w.wait_ends(++n);
  }
  // All documents hold the same text, so the maximum stands for any one of them.
  auto chunks = db::with_db(*w.db, [](db::Connection& c) { return c.query_int("SELECT max(chunk_count) FROM documents"); });
  state.counters["chunks"] = chunks ? double(chunks.value()) : 0.0;
}
// Wall time is needed because this thread sleeps in wait_ends(), and its CPU time would leave out
// work done elsewhere.
BENCHMARK(BM_IndexMarkdown)->Unit(benchmark::kMillisecond)->UseRealTime();

// Linux only: the second field of statm is the resident size in pages. With 4,096-byte pages,
// 25,600 pages make 100 MB.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

void BM_ChunkCacheLoad(benchmark::State& state) {
  World w;
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> value(-1, 1);
  // 100 documents of 1,000 chunks. The vectors alone take 100,000 * 384 * 4 = 153,600,000 bytes,
  // about 146 MB.
  for (int d = 0; d < 100; ++d) {
    auto doc = db::with_db(*w.db, [&](db::Connection& c) {
      return db::document_insert(c, "d" + std::to_string(d), DocKind::txt, "", 1, std::nullopt);
    });
    std::vector<db::Chunk> chunks(1000);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      chunks[i].idx = std::uint32_t(i);
      chunks[i].text = "Fragmentul " + std::to_string(i) + " despre vopsitul pereților, prețuri și programări.";
      chunks[i].embedding.resize(384);
      for (float& v : chunks[i].embedding) v = value(gen);
    }
    (void)db::db_document_chunks_replace(*w.db, doc->id, chunks);
  }
  // Taken after the database is filled and before the first load, so the setup's memory stays out
  // of index_MB.
  const std::size_t before = resident_bytes();
  std::size_t loaded = 0;
  for (auto _ : state) {
    // Without this the next call could return the index already held, and the loop would not
    // measure a load.
    knowledge_chunk_cache_clear(*w.svc);
    auto index = knowledge_chunk_cache_get(*w.svc);
    if (!index) state.SkipWithError("load failed");
    loaded = index.value()->chunks.size();
  }
  state.counters["chunks"] = double(loaded);
  state.counters["resident_MB"] = double(resident_bytes()) / 1048576.0;
  // The sizes are unsigned, so the baseline is capped at the current reading. With 300 MB before
  // and 450 MB now this reports 150.
  state.counters["index_MB"] = double(resident_bytes() - std::min(before, resident_bytes())) / 1048576.0;
}
BENCHMARK(BM_ChunkCacheLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace corvane::knowledge
