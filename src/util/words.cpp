/*
 * Finds words by decoding UTF-8 one character at a time, and builds from them the space-padded
 * text in which search terms are looked up by plain byte search. The padding lets one search test
 * for the start of a word or for a whole word.
 */
#include "util/words.hpp"

#include <cstdint>

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/text.hpp"

namespace corvane::util {

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string words_spaced(std::string_view text) {
  std::string out = " ";
  out.reserve(text.size() + 2);
  for (std::string_view word : words_alnum(text)) {
    out += word;
    out += ' ';
  }
  return out;
}

WordMatcher::WordMatcher(const std::vector<std::string>& terms) {
  needles_.reserve(terms.size());
  for (const auto& t : terms) {
    const bool digits = !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    // The term 12 gets a space on both sides and so does not match the word 123; other terms get
    // only the leading space, so their prefix can begin a longer word.
    needles_.push_back(digits ? " " + t + " " : " " + std::string(utf8_prefix(t, 5)));
  }
}

float WordMatcher::fraction(std::string_view spaced) const {
  // Without terms the division below would be zero by zero.
  if (needles_.empty()) return 0;
  std::size_t found = 0;
  for (const auto& n : needles_)
    if (::memmem(spaced.data(), spaced.size(), n.data(), n.size()) != nullptr) ++found;
  return float(found) / float(needles_.size());
}

void WordsAlnum::iterator::advance() {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text_.data());
  const auto length = static_cast<std::int32_t>(text_.size());
  auto i = static_cast<std::int32_t>(next_);
  std::int32_t start = -1;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative c for ill-formed bytes, which therefore end a word.
    const bool inside = c >= 0 && is_letter_or_digit(static_cast<char32_t>(c));
    if (inside && start < 0) start = at;
    if (!inside && start >= 0) {
      word_ = text_.substr(std::size_t(start), std::size_t(at - start));
      // i already stands past the separator, so the next scan does not read it again.
      next_ = std::size_t(i);
      done_ = false;
      return;
    }
  }
  if (start >= 0) {
    word_ = text_.substr(std::size_t(start));
    next_ = text_.size();
    done_ = false;
    return;
  }
  next_ = text_.size();
  done_ = true;
}

}  // namespace corvane::util
