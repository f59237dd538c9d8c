#pragma once
// The chunks searches read, built once per load of the chunk cache: each
// chunk with its vector's length and the folded words of its heading and
// text (" w1 w2 … wn ", one space around every word), so that a search never
// folds chunk texts again.
#include <string>
#include <string_view>
#include <vector>

#include "db/documents.hpp"

namespace corvane::knowledge {

struct ChunkIndex {
  std::vector<db::Chunk> chunks;
  std::vector<std::string> words;  // per chunk, as above
  std::vector<float> norms;        // per chunk: the vector's Euclidean length
};

ChunkIndex chunk_index_build(std::vector<db::Chunk> chunks);
// The heading, two line feeds and the text for a chunk with a non-empty
// heading, else the text, folded and cut into words as above.
std::string chunk_folded_words(const db::Chunk& chunk);

}  // namespace corvane::knowledge
