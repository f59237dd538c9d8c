/*
 * Normalizes transcript and vocabulary text by collapsing white space, classifying characters and
 * building comparison keys.
 */
#include "providers/speech/vocabulary.hpp"

#include <unicode/uchar.h>

#include "util/fold.hpp"
#include "util/text.hpp"

namespace corvane::speech {

std::string single_spaced(std::string_view text) {
  std::string out;
  std::size_t word_start = std::string_view::npos;
  // Ends the current word, if one is open, just before `end`. The space goes in front of every
  // word but the first, so none is left at either edge.
  auto flush = [&](std::size_t end) {
    if (word_start == std::string_view::npos) return;
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(word_start, end - word_start));
    word_start = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size();) {
    util::Utf8Char ch = util::utf8_next(text, i);
    // Invalid UTF-8 bytes count as part of a word and are copied unchanged.
    if (ch.valid && util::is_white_space(ch.code)) flush(i);
    else if (word_start == std::string_view::npos) word_start = i;
    i += ch.size;
  }
  flush(text.size());
  return out;
}

bool is_letter_or_number(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string term_fold_key(std::string_view text) {
  std::string folded;
  return util::fold_into(text, folded) ? folded : std::string(text);
}

}  // namespace corvane::speech
