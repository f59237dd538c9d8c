#pragma once
// The check of a caller's final transcript before the language model sees
// it: phantom phrases of speech recognisers, letters of another alphabet,
// repetition, and low recogniser confidence; and the marker that warns the
// model about a doubtful transcript.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::engine {

enum class TranscriptVerdict : std::uint8_t {
  low_confidence = 0,
  foreign_letters = 1,
  repetitive = 2,
  clear = 3,
  no_content = 5,
};

// Origin kind 1 marks a transcript that carries a mean token log-probability
// (`score`). `language`: 0 ro, 1 en, 2 it, 3 es, 4 skips the alphabet test.
TranscriptVerdict transcript_plausibility(std::string_view text, std::uint8_t origin_kind, float score,
                                          std::uint32_t tokens, std::uint8_t language);

struct ForeignLetters {
  std::size_t count = 0;
  float share = 0.0f;  // of all letters; 0 when there is none
};
ForeignLetters foreign_letter_share(std::string_view text, std::uint8_t language);

// One of the phrases recognisers invent on silence ("thanks for watching",
// subtitle credits), or close to one; an empty text counts too.
bool is_known_phantom(std::string_view text);

// Bytes divided by the gzip-compressed size less its 18-byte frame (at least
// 1); 1.0 below 24 bytes.
float repetition_ratio(std::string_view text);

// The trimmed text wrapped in the warning of the call language.
std::string unclear_transcript_marker(std::string_view text, std::uint8_t language);

}  // namespace corvane::engine
