#pragma once
// The text chunker: a document's text, one piece per PDF page (one piece
// for the other kinds), cut into chunks small enough to embed and to quote
// back as a search hit, with cuts at paragraphs and sentences and a short
// overlap where a paragraph had to be split. Lengths count code points.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::knowledge {

struct TextPiece {
  std::string text;
  std::optional<std::uint32_t> page;  // 1-based PDF page; none for the other kinds
  friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

struct TextChunk {
  std::string text;
  std::optional<std::string> heading;  // Markdown sections only
  std::optional<std::uint32_t> page;   // the piece's page
  friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

// A paragraph or sentence up to this length stays whole; a chunk of several
// units stays below it.
inline constexpr std::size_t kChunkLimit = 800;
// A new paragraph starts a new chunk once the chunk weighs this much.
inline constexpr std::size_t kChunkParagraphBreak = 150;
// The most characters carried from one chunk into the next.
inline constexpr std::size_t kChunkOverlap = 150;

// The chunks of every piece in order; a chunk never spans two pieces.
std::vector<TextChunk> chunk_text(const std::vector<TextPiece>& pieces);

// The sentences of a text in order, each trimmed. A full stop after a
// known abbreviation or a single character ends none, and a sentence ends
// only where one space and a capital, a digit, a quote, a parenthesis or a
// dash follow.
std::vector<std::string> split_sentences(std::string_view text);

}  // namespace corvane::knowledge
