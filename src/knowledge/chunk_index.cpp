/*
 * Appends chunks to parallel arrays that share one index, preparing word text, vector lengths and
 * document runs for searches.
 */
#include "knowledge/chunk_index.hpp"

#include <cmath>

#include "db/readers.hpp"
#include "util/fold.hpp"
#include "util/words.hpp"

namespace corvane::knowledge {

std::string chunk_folded_words(const db::Chunk& chunk) {
  std::string folded;
  if (chunk.heading && !chunk.heading->empty()) {
    folded = util::fold(*chunk.heading + "\n\n" + chunk.text);
  } else {
    folded = util::fold(chunk.text);
  }
  return util::words_spaced(folded);
}

void chunk_index_add(ChunkIndex& index, db::Chunk chunk, std::span<const std::uint8_t> embedding_blob) {
  // Taken before the append, so the sum covers only this chunk's floats.
  const std::size_t start = index.vectors.size();
  db::embedding_append(embedding_blob, index.vectors);
  double sum = 0;
  for (std::size_t i = start; i < index.vectors.size(); ++i) sum += double(index.vectors[i]) * double(index.vectors[i]);
  index.starts.push_back(start);
  index.norms.push_back(float(std::sqrt(sum)));
  index.words.push_back(chunk_folded_words(chunk));
  // The swap gives the memory back, which clear() would not.
  std::vector<float>().swap(chunk.embedding);
  const std::size_t at = index.chunks.size();
  // Only the last chunk is compared, so a document whose chunks arrive apart gets several runs.
  if (index.runs.empty() || index.chunks.back().doc_id != chunk.doc_id) index.runs.push_back({at, at});
  index.runs.back().end = at + 1;
  // Comes last because the steps above still read the chunk.
  index.chunks.push_back(std::move(chunk));
}

}  // namespace corvane::knowledge
