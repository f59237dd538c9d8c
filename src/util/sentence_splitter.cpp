/*
 * Collects streamed text in the caller's SentenceSplitter and hands out pieces once their end is
 * certain. A push appends the text, then repeatedly takes the first cut from find_cut, cleans that
 * piece for speech and removes it from the buffer with the white space behind it. Finishing hands
 * out the remainder that no cut ended. The count of emitted pieces feeds back into find_cut, which
 * accepts shorter clauses until the first piece is out.
 */
#include "util/sentence_splitter.hpp"

#include <unicode/uchar.h>

#include <array>

#include "util/fold.hpp"
#include "util/speech_clean.hpp"
#include "util/text.hpp"
#include "util/words.hpp"

namespace corvane::engine {
namespace {

constexpr std::array<std::string_view, 34> kAbbreviations = {
    "dl",  "dna", "dra", "dlui", "dnei", "dr",  "prof", "ing",   "str", "nr",  "bl",  "sc",
    "ap",  "et",  "jud", "sect", "tel",  "ex",  "etc",  "vs",    "mr",  "mrs", "ms",  "st",
    "art", "alin", "lit", "pct", "cca",  "aprox", "max", "min",  "ora", "fig",
};

bool is_strong(char32_t c) { return c == '.' || c == '!' || c == '?' || c == ';' || c == U'\u2026'; }
bool is_clause(char32_t c) { return c == ',' || c == ':'; }

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

// The run of letters and digits that ends right before byte `n`.
std::string_view word_before(std::string_view s, std::size_t n) {
  std::size_t start = n;
  while (start > 0) {
    std::size_t p = start - 1;
    while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    const auto c = util::utf8_next(s, p);
    if (!util::is_letter_or_digit(c.code)) break;
    start = p;
  }
  return s.substr(start, n - start);
}

// Tells whether the full stop at byte n belongs to the word before it, as in "J. Smith", where a
// single upper-case letter counts as an initial. With no word before it, the stop isn't exempt.
bool full_stop_exempt(std::string_view buffer, std::size_t n) {
  const std::string_view w = word_before(buffer, n);
  if (w.empty()) return false;
  const auto first = util::utf8_next(w, 0);
  if (first.size == w.size() && is_upper(first.code)) return true;  // an initial
  const std::string folded = util::fold(w);
  for (auto a : kAbbreviations)
    if (a == folded) return true;
  return false;
}

// Byte offset just past the first cut of the buffer, or none. The trimmed
// length of the text before a candidate comes from counts kept on the way
// (characters, white space before the first other character and since the
// last one), so the buffer is walked once.
std::optional<std::size_t> find_cut(std::string_view buffer, std::uint64_t emitted) {
  // A comma or colon can end the first piece from 60 characters on, so speech can start sooner;
  // later pieces need 140.
  const std::size_t clause_limit = emitted == 0 ? 60 : 140;
  std::size_t chars = 0;
  std::size_t leading = 0;
  std::size_t trailing = 0;
  bool content = false;
  for (std::size_t n = 0; n < buffer.size();) {
    const auto c = util::utf8_next(buffer, n);
    const std::size_t e = n + c.size;
    if (is_strong(c.code) || is_clause(c.code)) {
      // The mark may still turn out to be inside something, as when "3." continues as "3.5", so
      // the cut waits for the next push or for the finish.
      if (e >= buffer.size()) return std::nullopt;  // the next text decides
      const auto x = util::utf8_next(buffer, e);
      if (util::is_white_space(x.code)) {
        // The text up to and with this mark, trimmed.
        const std::size_t len = chars + 1 - (content ? leading : chars);
        if (c.code == '.') {
          if (len >= 8 && !full_stop_exempt(buffer, n)) return e;
        } else if (is_strong(c.code)) {
          if (len >= 8) return e;
        } else if (len >= clause_limit) {
          return e;
        }
      }
    } else if (c.code == '\n') {
      // For " Hi  " before the break, 5 characters less 1 leading and 2 trailing leave 2, just
      // enough. A break that doesn't cut is counted below as white space.
      const std::size_t len = content ? chars - leading - trailing : 0;
      if (len >= 2) return e;
    }
    ++chars;
    if (c.valid && util::is_white_space(c.code)) {
      ++(content ? trailing : leading);
    } else {
      content = true;
      trailing = 0;
    }
    n = e;
  }
  return std::nullopt;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = util::utf8_next(s, i);
    if (!util::is_white_space(c.code)) break;
    i += c.size;
  }
  return s.substr(i);
}

}  // namespace

std::vector<std::string> sentence_splitter_push(SentenceSplitter& sp, std::string_view text) {
  std::vector<std::string> out;
  sp.buffer.append(text);
  while (auto cut = find_cut(sp.buffer, sp.emitted)) {
    auto clean = speech_text_clean(std::string_view(sp.buffer).substr(0, *cut));
    const std::string_view rest = trim_start(std::string_view(sp.buffer).substr(*cut));
    // rest is a view into the buffer; its length is read before the erase, and it must not be used
    // afterwards.
    sp.buffer.erase(0, sp.buffer.size() - rest.size());
    // A piece with nothing speakable leaves the buffer but isn't counted, so the 60-character
    // limit stays in force for the next one.
    if (clean) {
      out.push_back(std::move(*clean));
      ++sp.emitted;
    }
  }
  return out;
}

std::optional<std::string> sentence_splitter_finish(SentenceSplitter& sp) {
  auto clean = speech_text_clean(sp.buffer);
  // The count isn't reset, so a new reply needs a fresh SentenceSplitter to get the short first
  // limit again.
  sp.buffer.clear();
  if (clean) ++sp.emitted;
  return clean;
}

std::vector<std::string> sentence_split(std::string_view text) {
  SentenceSplitter sp;
  auto pieces = sentence_splitter_push(sp, text);
  if (auto last = sentence_splitter_finish(sp)) pieces.push_back(std::move(*last));
  return pieces;
}

}  // namespace corvane::engine
