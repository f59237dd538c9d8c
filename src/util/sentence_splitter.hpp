#pragma once
// Cuts a reply into pieces that can be spoken one after another: at
// sentence punctuation followed by white space, at a clause mark once the
// piece is long, or at a line break. Common abbreviations and initials do
// not end a piece, and very short sentences join the next one. Every piece
// is cleaned for speech; a piece with nothing speakable is dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::engine {

struct SentenceSplitter {
  std::string buffer;         // received and not yet handed out
  std::uint64_t emitted = 0;  // pieces handed out so far
};

// Appends `text` and returns the pieces that became complete, in order.
std::vector<std::string> sentence_splitter_push(SentenceSplitter& splitter, std::string_view text);

// The end of the reply: the rest of the buffer cleaned for speech (counted
// as a piece when something is left); the buffer is emptied.
std::optional<std::string> sentence_splitter_finish(SentenceSplitter& splitter);

// The pieces of a whole reply: one push, then the end of text.
std::vector<std::string> sentence_split(std::string_view text);

}  // namespace corvane::engine
