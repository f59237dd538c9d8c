/*
 * Answers a question with the best matching chunks of the indexed documents. knowledge_search_run
 * narrows the chunk index to documents that may be searched, embeds the question only if
 * candidates remain, and ranks them by cosine plus a word bonus. Two cut-offs based on the largest
 * possible bonus keep the word matching to chunks that can still win. knowledge_hits_build then
 * copies the winners out of the shared index and the database snapshot, both of which must live
 * until that copy is made.
 */
#include "knowledge/search.hpp"

#include <algorithm>
#include <cmath>
#include <queue>
#include <set>

#include "knowledge/chunk_index.hpp"
#include "knowledge/embedder.hpp"
#include "knowledge/service.hpp"
#include "knowledge/steps.hpp"
#include "knowledge/terms.hpp"
#include "util/text.hpp"
#include "util/words.hpp"

namespace corvane::knowledge {

namespace texts {
CORVANE_TEXT(kEmptyQuestion, "knowledge.empty_question", "Scrie o întrebare.", "Write a question.",
             "Scrivi una domanda.", "Escribe una pregunta.");
}  // namespace texts

// The pointers in `scored` and `docs` need to be valid only during the call, because each hit gets
// its own copy of the strings.
std::vector<SearchHit> knowledge_hits_build(std::vector<ScoredChunk> scored,
                                            const std::map<std::string, const db::SnapshotDocument*>& docs,
                                            const db::FolderMap& folders) {
  std::vector<SearchHit> hits;
  hits.reserve(scored.size());
  for (auto& s : scored) {
    SearchHit h;
    h.doc_id = s.chunk->doc_id;
    if (auto it = docs.find(h.doc_id); it != docs.end() && it->second) {
      h.doc_name = it->second->name;
      h.path = db::knowledge_document_title(folders, *it->second);
    }
    h.chunk_idx = s.chunk->idx;
    h.page = s.chunk->page;
    h.heading = s.chunk->heading;
    h.text = s.chunk->text;
    // NaN has to be replaced first, since clamp would let it through. A cosine of -0.2, or the
    // minus infinity given to damaged vectors, becomes 0.
    h.score = std::clamp(std::isnan(s.score) ? 0.0f : s.score, 0.0f, 1.0f);
    hits.push_back(std::move(h));
  }
  return hits;
}

// The caller passes the lengths of both vectors, so that a stored one needn't be computed again
// for each question. Vectors of different sizes score 0 rather than being read past their end.
float cosine_similarity(std::span<const float> a, float norm_a, std::span<const float> b, float norm_b) {
  if (norm_a == 0 || norm_b == 0 || a.size() != b.size()) return 0;
  // Eight running sums, so the compiler keeps the products in vector lanes.
  float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // With 20 elements, `whole` is 16: two rounds of eight, then the last four one by one.
  const std::size_t n = a.size(), whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8)
    for (std::size_t k = 0; k < 8; ++k) lanes[k] += a[i + k] * b[i + k];
  float dot = 0;
  for (float l : lanes) dot += l;
  for (std::size_t i = whole; i < n; ++i) dot += a[i] * b[i];
  return dot / (norm_a * norm_b);
}

// Builds a matcher for this one call. The search keeps a single matcher for its many chunks
// instead.
float word_match_fraction(std::string_view words, const std::vector<std::string>& terms) {
  return util::WordMatcher(terms).fraction(words);
}

boost::asio::awaitable<Result<std::vector<SearchHit>>> knowledge_search_run(
    std::shared_ptr<KnowledgeService> svc, std::string question, std::optional<std::vector<std::string>> allowed,
    std::uint32_t limit) {
  // Checked before the question, so without an embedder even a blank question gets the no-embedder
  // message.
  auto embedder = co_await knowledge_embedder(svc);
  if (!embedder) co_return app_error_with_message(codes::provider, i18n::tr(texts::kNoEmbedder));
  const std::string trimmed(util::trim(question));
  if (trimmed.empty()) co_return app_error_with_message(codes::invalid_input, i18n::tr(texts::kEmptyQuestion));
  const std::string model = embedder->model_id();
  const auto models = doc_models_load(*svc);
  auto index = knowledge_chunk_cache_get(*svc);
  if (!index) co_return index.error();
  // Holding the pointer keeps this index alive if the cache is cleared while the embedding is
  // awaited. The scored chunks point into it.
  const std::shared_ptr<const ChunkIndex> chunks = std::move(index).value();
  auto snapshot = db::db_knowledge_read_locked(*svc->db);
  if (!snapshot) co_return snapshot.error();

  std::map<std::string, const db::SnapshotDocument*> docs;
  {
    std::set<std::string> kept;
    for (auto& id : db::knowledge_taking_part_doc_ids(snapshot.value())) kept.insert(std::move(id));
    // No set means no restriction, while an empty set lets nothing through.
    std::optional<std::set<std::string>> only;
    if (allowed) only.emplace(allowed->begin(), allowed->end());
    for (const auto& d : snapshot->documents) {
      if (!kept.contains(d.id) || (only && !only->contains(d.id))) continue;
      auto m = models.find(d.id);
      // Vectors made by different models can't be compared, so a document indexed with another
      // model stays out until it is indexed again.
      if (m == models.end() || m->second != model) continue;
      docs.emplace(d.id, &d);
    }
  }
  // One lookup per run of a document's chunks, not per chunk.
  std::vector<ChunkRun> taking_part;
  std::size_t candidates = 0;
  for (const ChunkRun& run : chunks->runs) {
    // A run holds the chunks of one document, from `first` up to but not including `end`, so its
    // first chunk speaks for the rest. Chunks of documents the snapshot no longer has are left out
    // here.
    if (!docs.contains(chunks->chunks[run.first].doc_id)) continue;
    taking_part.push_back(run);
    candidates += run.end - run.first;
  }
  // Returns before the embedder is asked, which saves a model call that couldn't change the
  // answer.
  if (candidates == 0) co_return std::vector<SearchHit>{};

  auto vectors = co_await embedder->embed({trimmed}, false);
  if (!vectors) co_return vectors.error();
  // An empty reply gives an empty query, which matches no chunk below and ends in an empty result.
  const std::vector<float> query = vectors->empty() ? std::vector<float>{} : std::move(vectors->front());
  double sum = 0;
  for (float v : query) sum += double(v) * double(v);
  const auto query_norm = float(std::sqrt(sum));
  // At least 1, so `keep - 1` further down can't wrap around.
  const std::size_t keep = std::max<std::uint32_t>(limit, 1);

  struct Ranked {
    // The chunk's position in the index, shared by its vector, norm and words. It also settles
    // ties.
    std::size_t at;
    float cosine;
    float rank;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(candidates);
  for (const ChunkRun& run : taking_part) {
    for (std::size_t at = run.first; at < run.end; ++at) {
      const std::span<const float> v = chunks->vector(at);
      if (query.empty() || v.size() != query.size()) continue;
      const float cosine = cosine_similarity(query, query_norm, v, chunks->norms[at]);
      // A damaged vector (NaN) ranks last instead of breaking the sorts.
      ranked.push_back({at, std::isnan(cosine) ? -INFINITY : cosine, 0});
    }
  }
  // The word bonus adds at most kWordMatchWeight: a chunk whose cosine stays
  // that far below the keep-th best cosine can't reach the result.
  if (ranked.size() > keep) {
    std::vector<float> cosines(ranked.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) cosines[i] = ranked[i].cosine;
    // In descending order, position `keep - 1` holds the keep-th best cosine. Keeping 2 of 0.9,
    // 0.8, 0.7 and 0.6 gives 0.8 and a floor of 0.65: 0.7 could still reach 0.85, but 0.6 reaches
    // 0.75 at most and is dropped.
    std::nth_element(cosines.begin(), cosines.begin() + std::ptrdiff_t(keep - 1), cosines.end(), std::greater<>());
    const float floor = cosines[keep - 1] - kWordMatchWeight;
    std::erase_if(ranked, [floor](const Ranked& r) { return r.cosine < floor; });
  }
  // Going down the cosines, once a cosine plus the whole bonus stays below
  // the keep-th best rank found so far, no later chunk can reach the result:
  // only the chunks before that point are matched against the words.
  std::sort(ranked.begin(), ranked.end(),
            [](const Ranked& a, const Ranked& b) { return a.cosine != b.cosine ? a.cosine > b.cosine : a.at < b.at; });
  const util::WordMatcher matcher(query_terms(trimmed));
  // The smallest rank sits on top, which is the one a new chunk has to beat.
  std::priority_queue<float, std::vector<float>, std::greater<>> best;  // the keep best ranks so far
  std::vector<Ranked> survivors;
  for (auto& r : ranked) {
    // Keeping 1 of 0.80 without matching words, 0.70 with all of them and 0.66: the ranks 0.80 and
    // 0.85 are computed, then 0.66 could reach only 0.81 and the loop ends. The comparison is
    // strict because an equal rank may still win by its position.
    if (best.size() == keep && r.cosine + kWordMatchWeight < best.top()) break;
    r.rank = r.cosine + kWordMatchWeight * matcher.fraction(chunks->words[r.at]);
    survivors.push_back(r);
    if (best.size() < keep) {
      best.push(r.rank);
    } else if (r.rank > best.top()) {
      best.pop();
      best.push(r.rank);
    }
  }
  // Equal ranks keep the index order: by document id, then position.
  std::sort(survivors.begin(), survivors.end(),
            [](const Ranked& a, const Ranked& b) { return a.rank != b.rank ? a.rank > b.rank : a.at < b.at; });
  if (survivors.size() > keep) survivors.resize(keep);
  std::vector<ScoredChunk> scored;
  scored.reserve(survivors.size());
  // The hit reports the cosine, not the rank that ordered it, so a hit of 0.70 can stand above one
  // of 0.80.
  for (const auto& r : survivors) scored.push_back({r.cosine, &chunks->chunks[r.at]});
  co_return knowledge_hits_build(std::move(scored), docs, snapshot->folders);
}

}  // namespace corvane::knowledge
