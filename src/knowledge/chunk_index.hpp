#pragma once
// The chunks searches read, built once per load of the chunk cache: each
// chunk with its vector's length and the folded words of its heading and
// text (" w1 w2 … wn ", one space around every word), so that a search never
// folds chunk texts again. The vectors lie end to end in one array, in chunk
// order, so a search streams them from one place instead of from one
// allocation per chunk. Consecutive chunks of one document form a run, so a
// search decides once per run whether its document takes part.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/documents.hpp"

namespace corvane::knowledge {

// Chunks [first, end) of the index, all of one document.
struct ChunkRun {
  std::size_t first = 0;
  std::size_t end = 0;
};

struct ChunkIndex {
  std::vector<db::Chunk> chunks;    // their `embedding` left empty: see vector()
  std::vector<ChunkRun> runs;       // in chunk order, covering every chunk
  std::vector<float> vectors;       // every chunk's vector, end to end
  std::vector<std::size_t> starts;  // per chunk: where its vector begins in `vectors`
  std::vector<std::string> words;   // per chunk, as above
  std::vector<float> norms;         // per chunk: the vector's Euclidean length

  std::span<const float> vector(std::size_t i) const {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : vectors.size();
    return {vectors.data() + starts[i], end - starts[i]};
  }
};

// Adds one chunk at the end; its vector is the embedding blob (the floats'
// little-endian bytes), whatever `chunk.embedding` holds.
void chunk_index_add(ChunkIndex& index, db::Chunk chunk, std::span<const std::uint8_t> embedding_blob);
// The heading, two line feeds and the text for a chunk with a non-empty
// heading, else the text, folded and cut into words as above.
std::string chunk_folded_words(const db::Chunk& chunk);

}  // namespace corvane::knowledge
