// The knowledge search over 100,000 cached chunks of 384 dimensions, the
// pinned block of a call start over 1,000 documents, find by text over 5 MB
// of chunk text in 2,000 documents, and the question's terms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/knowledge_folder.hpp"
#include "db/access.hpp"
#include "knowledge/find.hpp"
#include "knowledge/prompt_block.hpp"
#include "knowledge/search.hpp"
#include "knowledge/steps.hpp"
#include "knowledge/terms.hpp"

namespace corvane::knowledge {
namespace {

// Gives each text the same fixed vector, so embedding the question costs almost nothing and the
// search itself dominates the measurement.
class Preset : public EmbeddingModel {
 public:
  std::string model_id() const override { return "bench:preset"; }
  std::string model_label() const override { return "preset"; }
  boost::asio::awaitable<Result<Embeddings>> embed(std::vector<std::string> texts, bool) override {
    std::vector<float> v(384);
    // Repeats every 11 positions, with values from -0.5 to about 0.41. For i = 1, 37 % 11 = 4
    // gives 4/11 - 0.5, about -0.14.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = float((i * 37) % 11) / 11.0f - 0.5f;
    co_return Embeddings(texts.size(), v);
  }
};

const char* kWords[] = {"vopsitul", "pereților", "costă", "lei", "programare", "luni", "vineri", "ofertă",
                        "reducere", "clienți", "livrare", "garanție", "montaj", "culoare", "metru", "pătrat"};

// Takes the generator by reference, so each call moves it on and successive sentences differ,
// while a fixed seed keeps the whole sequence repeatable.
std::string sentence(std::mt19937& gen, int words) {
  std::string s;
  // The modulus is the number of entries in kWords; change the two together.
  for (int w = 0; w < words; ++w) s += std::string(kWords[gen() % 16]) + " ";
  return s;
}

struct World : KnowledgeBenchFolder {
  World() {
    start();
    knowledge_preset_embedder_set(*svc, std::make_shared<Preset>());
  }
  // Inserts a bare document row and returns its id. The result is unwrapped without a check, so
  // this is for setup only.
  std::string doc(const std::string& name, DocKind kind = DocKind::txt) {
    return db::with_db(*db, [&](db::Connection& c) { return db::document_insert(c, name, kind, "", 1, std::nullopt); })
        .value()
        .id;
  }
};

void BM_Search100k(benchmark::State& state) {
  World w;
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> value(-1, 1);
  // 100 documents of 1,000 chunks, each with 40 random words and a random vector of 384 values.
  for (int d = 0; d < 100; ++d) {
    const std::string id = w.doc("d" + std::to_string(d));
    std::vector<db::Chunk> chunks(1000);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      chunks[i].idx = std::uint32_t(i);
      chunks[i].text = sentence(gen, 40);
      chunks[i].embedding.resize(384);
      for (float& v : chunks[i].embedding) v = value(gen);
    }
    (void)db::db_document_chunks_replace(*w.db, id, chunks);
    // The same string as Preset::model_id(), so the documents are recorded under the model that
    // embeds the question. Change both together.
    doc_model_record(*w.svc, id, std::string("bench:preset"));
  }
  // Loads the index before the timer starts, so the first search does not pay for reading 100,000
  // chunks from the database.
  if (!knowledge_chunk_cache_get(*w.svc)) state.SkipWithError("load failed");
  std::size_t found = 0;
  for (auto _ : state) {
    // The search is a coroutine; block_on runs it to its end on the folder's runtime, so the time
    // covers the embedding of the question as well as the search.
    auto hits = w.rt.block_on(knowledge_search_run(w.svc, "Cât costă vopsitul pereților luni și vineri la montaj?",
                                                   std::nullopt, 5));
    if (!hits) state.SkipWithError("search failed");
    found = hits->size();
  }
  state.counters["hits"] = double(found);
}
BENCHMARK(BM_Search100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PinnedContext(benchmark::State& state) {
  World w;
  std::mt19937 gen(9);
  std::vector<KnowledgeRule> rules;
  for (int d = 0; d < 1000; ++d) {
    const std::string id = w.doc("Document " + std::to_string(d), DocKind::md);
    db::with_db(*w.db, [&](db::Connection& c) {
      // Binds pinned to 1 for the first three documents and to 0 for the other 997.
      return c.execute("UPDATE documents SET description = ?2, pinned = ?3 WHERE id = ?1", id,
                       "Despre " + sentence(gen, 5), std::int64_t(d < 3 ? 1 : 0));
    });
    // Only the pinned documents get a file, 5,000 bytes each, named by id with the extension of
    // their kind. The temporary stream closes at the end of the statement, so the file is complete
    // before it is read.
    if (d < 3) std::ofstream(w.dir / "documents" / (id + ".md")) << std::string(5000, 'a');
    KnowledgeRule r;
    // One allow rule for each document, so the call below has to work through 1,000 rules.
    r.kind = KnowledgeNodeKind::doc;
    r.node_id = id;
    r.allow = true;
    rules.push_back(r);
  }
  std::size_t size = 0;
  for (auto _ : state) {
    auto context = knowledge_pinned_context(*w.db, w.dir / "documents", rules, 0);
    if (!context) state.SkipWithError("context failed");
    size = context->block.size();
  }
  state.counters["block_bytes"] = double(size);
}
BENCHMARK(BM_PinnedContext)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fills 2,000 documents with two chunks of 165 words each, 4,000 chunks in all, then searches them
// by text.
void BM_Find(benchmark::State& state) {
  World w;
  std::mt19937 gen(11);
  std::size_t bytes = 0;
  for (int d = 0; d < 2000; ++d) {
    const std::string id = w.doc("Document " + std::to_string(d));
    std::vector<db::Chunk> chunks(2);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      chunks[i].idx = std::uint32_t(i);
      chunks[i].text = sentence(gen, 165);
      // The words differ in length, so the real size is summed here and reported as text_MB.
      bytes += chunks[i].text.size();
      // Two numbers are enough: the search below is given only text, and short vectors keep the
      // setup small.
      chunks[i].embedding = {1, 0};
    }
    (void)db::db_document_chunks_replace(*w.db, id, chunks);
  }
  std::size_t found = 0;
  for (auto _ : state) {
    // The query begins with a capital, while the stored word is in lower case and has the same
    // diacritics.
    auto hits = knowledge_find_run(*w.svc, "Garanție luni");
    if (!hits) state.SkipWithError("find failed");
    found = hits->size();
  }
  // The count from the last iteration. The data does not change inside the loop, so one round is
  // enough to report.
  state.counters["hits"] = double(found);
  state.counters["text_MB"] = double(bytes) / 1048576.0;
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();

// Needs no World: the function is given only the question, so there is no database or service to
// set up.
void BM_QueryTerms(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    auto terms = query_terms("Cât costă vopsitul pereților pentru un apartament de 3 camere în București?");
    n = terms.size();
    benchmark::DoNotOptimize(terms);
  }
  state.counters["terms"] = double(n);
}
// Reported in microseconds, since a single short question is far less work than the searches
// above.
BENCHMARK(BM_QueryTerms)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::knowledge
