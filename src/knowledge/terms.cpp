/*
 * Turns a question into search terms: the text is folded first, then split into words, and each
 * word is kept or dropped on its own. The order matters because the stop words are matched byte
 * for byte against folded text.
 */
#include "knowledge/terms.hpp"

#include <algorithm>
#include <array>

#include "util/fold.hpp"
#include "util/text.hpp"
#include "util/words.hpp"

namespace corvane::knowledge {

namespace {

// Sorted by bytes for the binary search below.
constexpr auto kStopWords = [] {
  std::array<std::string_view, 58> words = {
      "care", "este", "sunt", "pentru", "cine", "unde", "cand", "cum", "cat", "cate", "costa", "din",
      "dintre", "despre", "aveti", "aveți", "imi", "mie", "voi", "noi", "lui", "lor", "sau", "dar",
      "iar", "mai", "foarte", "acest", "aceasta", "acesta", "aceste", "the", "and", "what", "how", "for",
      "are", "with", "ati", "puteti", "poate", "pot", "fie", "fost", "vreau", "doresc", "spune", "spuneti",
      "va", "rog", "una", "unui", "unei", "intr", "intre", "prin", "fara", "catre"};
  std::sort(words.begin(), words.end());
  return words;
}();

}  // namespace

bool query_term_keep(std::string_view word) {
  // An empty word must not count as digits, as all_of is true on an empty range. So "7" stays,
  // while "ab" and "" go.
  const bool digits = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits && util::utf8_length(word) < 3) return false;
  return !std::binary_search(kStopWords.begin(), kStopWords.end(), word);
}

std::vector<std::string> query_terms(std::string_view question) {
  const std::string folded = util::fold(question);
  std::vector<std::string> terms;
  for (std::string_view word : util::words_alnum(folded)) {
    if (!query_term_keep(word)) continue;
    // Compared with the last kept term, so dropped words between don't matter: "masa la masa"
    // gives one "masa", but "masa scaun masa" keeps all three.
    if (!terms.empty() && terms.back() == word) continue;
    terms.emplace_back(word);
  }
  return terms;
}

}  // namespace corvane::knowledge
