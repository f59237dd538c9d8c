#include "knowledge/chunk_index.hpp"

#include <cmath>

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

ChunkIndex chunk_index_build(std::vector<db::Chunk> chunks) {
  ChunkIndex index;
  index.words.reserve(chunks.size());
  index.norms.reserve(chunks.size());
  for (const auto& c : chunks) {
    index.words.push_back(chunk_folded_words(c));
    double sum = 0;
    for (float v : c.embedding) sum += double(v) * double(v);
    index.norms.push_back(float(std::sqrt(sum)));
  }
  index.chunks = std::move(chunks);
  return index;
}

}  // namespace corvane::knowledge
