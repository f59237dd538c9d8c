/*
 * Cuts a growing text into pieces fit for speech before the whole of it has arrived. A push
 * appends to the splitter's buffer, takes off every piece whose end is already certain, cleans it
 * and returns what is left; the undecided rest waits in the buffer. A finish call must follow the
 * last push, or that rest is never returned. The count of pieces given out decides how early a
 * comma may cut.
 */
#include "engine/splitter/sentence_splitter.hpp"

#include <unicode/uchar.h>

#include <array>

#include "engine/text/speech_text.hpp"
#include "util/fold.hpp"
#include "util/text.hpp"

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

// Characters of the text after trimming white space at both ends.
std::size_t trimmed_length(std::string_view s) { return util::utf8_length(util::trim(s)); }

// The run of letters and digits that ends right before byte `n`.
std::string_view word_before(std::string_view s, std::size_t n) {
  // Steps back one whole character at a time: continuation bytes are skipped so that decoding
  // starts on a lead byte.
  std::size_t start = n;
  while (start > 0) {
    std::size_t p = start - 1;
    while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    const auto c = util::utf8_next(s, p);
    if (!is_letter_or_digit(c.code)) break;
    start = p;
  }
  return s.substr(start, n - start);
}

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

// Byte offset just past the first cut of the buffer, or none.
std::optional<std::size_t> find_cut(std::string_view buffer, std::uint64_t emitted) {
  // Until a first piece is out, a comma or colon may cut from 60 characters on; after that only
  // from 140.
  const std::size_t clause_limit = emitted == 0 ? 60 : 140;
  for (std::size_t n = 0; n < buffer.size();) {
    const auto c = util::utf8_next(buffer, n);
    const std::size_t e = n + c.size;
    if (is_strong(c.code) || is_clause(c.code)) {
      // A mark at the very end stays undecided: "3." may go on as "3.5", which has no white space
      // after the stop and isn't cut.
      if (e >= buffer.size()) return std::nullopt;  // the next text decides
      const auto x = util::utf8_next(buffer, e);
      if (util::is_white_space(x.code)) {
        // "Bine. Vă ascult. " isn't cut at its first stop (5 characters, under 8) but at the
        // second, as one piece of 16.
        const std::size_t len = trimmed_length(buffer.substr(0, e));
        if (c.code == '.') {
          if (!full_stop_exempt(buffer, n) && len >= 8) return e;
        } else if (is_strong(c.code)) {
          if (len >= 8) return e;
        } else if (len >= clause_limit) {
          return e;
        }
      }
    } else if (c.code == '\n') {
      // A line break needs only 2 characters before it, so "Da.\n" is cut here although its stop
      // came too early to cut.
      if (trimmed_length(buffer.substr(0, n)) >= 2) return e;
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
    const std::string piece = sp.buffer.substr(0, *cut);
    sp.buffer = std::string(trim_start(std::string_view(sp.buffer).substr(*cut)));
    // Only pieces that survive cleaning are counted, so one that cleans to nothing leaves the
    // shorter comma limit in force.
    if (auto clean = speech_text_clean(piece)) {
      out.push_back(std::move(*clean));
      ++sp.emitted;
    }
  }
  return out;
}

std::optional<std::string> sentence_splitter_finish(SentenceSplitter& sp) {
  auto clean = speech_text_clean(sp.buffer);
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
