/*
 * Turns reply text into a single spoken line in three passes: it drops markdown marks, joins the
 * lines without their bullets, then collapses white space while looking for a letter or digit.
 * Marks go first so that the bullet pass sees lines without them.
 */
#include "util/speech_clean.hpp"

#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/words.hpp"

namespace corvane::engine {

std::optional<std::string> speech_text_clean(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  // Going byte by byte is enough, because an ASCII mark never occurs inside a multi-byte UTF-8
  // character.
  for (char c : text) {
    switch (c) {
      case '#': case '*': case '>': case '_': case '`': case '|':
        break;
      default:
        plain += c;
    }
  }

  std::string joined;
  joined.reserve(plain.size());
  for (std::string_view line : util::lines_unbulleted(plain)) {
    if (!joined.empty()) joined += ' ';
    joined += line;
  }

  std::string out;
  out.reserve(joined.size());
  bool speakable = false;
  bool pending_space = false;
  for (std::size_t i = 0; i < joined.size();) {
    const auto c = util::utf8_next(joined, i);
    if (util::is_white_space(c.code)) {
      // The space is written only before a following character, so the result neither starts nor
      // ends with one.
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(joined, i, c.size);
      if (!speakable && util::is_letter_or_digit(c.code)) speakable = true;
    }
    i += c.size;
  }
  if (!speakable) return std::nullopt;
  return out;
}

}  // namespace corvane::engine
