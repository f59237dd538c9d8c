/*
 * Cuts each piece of text into units, then packs the units greedily into chunks. A paragraph that
 * fits is one unit; a longer one falls into sentences, and a sentence still too long into groups
 * of words. The units are only views, into the piece or into a deque that lives as long as the
 * packing of that piece, while the finished chunks own joined copies. Packing starts afresh for
 * each piece, so no overlap passes from one page to the next.
 */
#include "knowledge/chunk.hpp"

#include <unicode/uchar.h>

#include <deque>

#include "util/text.hpp"

namespace corvane::knowledge {

namespace {

// A paragraph, a sentence or a group of words.
struct Unit {
  std::string_view text;
  std::size_t length;     // code points
  bool begins_paragraph;  // true for the first unit of a paragraph
};

// Abbreviations whose full stop ends no sentence (besides single letters).
constexpr std::string_view kAbbreviations[] = {"nr", "dl", "sf", "bd", "ex", "str", "tel", "art", "pag", "pct", "dna"};

struct Cp {
  char32_t code;
  std::size_t offset;  // of its first byte
};

std::vector<Cp> code_points(std::string_view text) {
  std::vector<Cp> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = util::utf8_next(text, pos);
    out.push_back({c.code, pos});
    pos += c.size;
  }
  return out;
}

// Judges the code points [from, to) that stand before a full stop. Any single one counts, digits
// too, so "5. Apoi" is not cut after the 5.
bool is_abbreviation(const std::vector<Cp>& cps, std::size_t from, std::size_t to) {
  const std::size_t n = to - from;
  if (n == 1) return true;
  // The listed abbreviations have at most three letters; turning longer words away here also keeps
  // the copy below within its buffer.
  if (n == 0 || n > 3) return false;
  char word[4] = {};
  for (std::size_t k = 0; k < n; ++k) {
    const char32_t lower = char32_t(u_tolower(UChar32(cps[from + k].code)));
    // Beyond ASCII the narrowing to char would lose bits and might match a listed word by
    // accident.
    if (lower >= 0x80) return false;
    word[k] = char(lower);
  }
  const std::string_view w(word, n);
  for (auto a : kAbbreviations) {
    if (a == w) return true;
  }
  return false;
}

bool starts_sentence(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == U'"' || c == U'(' || c == U'-' || c == 0x2013 || c == 0x201E) return true;
  return c >= 0xC0 && u_isupper(UChar32(c));
}

// Words joined by single spaces into groups of at most kChunkLimit; a
// longer word is a group by itself.
void word_groups(std::string_view sentence, std::vector<std::string>& store) {
  std::string group;
  std::size_t group_len = 0;
  std::size_t pos = 0;
  while (pos < sentence.size()) {
    auto c = util::utf8_next(sentence, pos);
    if (util::is_white_space(c.code)) {
      pos += c.size;
      continue;
    }
    const std::size_t start = pos;
    std::size_t len = 0;
    while (pos < sentence.size()) {
      auto d = util::utf8_next(sentence, pos);
      if (util::is_white_space(d.code)) break;
      pos += d.size;
      ++len;
    }
    const std::string_view word = sentence.substr(start, pos - start);
    if (group_len == 0 && group.empty()) {
      group.assign(word);
      group_len = len;
    } else if (group_len + 1 + len <= kChunkLimit) {
      group.push_back(' ');
      group.append(word);
      group_len += 1 + len;
    } else {
      store.push_back(std::move(group));
      group.assign(word);
      group_len = len;
    }
  }
  if (!group.empty()) store.push_back(std::move(group));
}

// The units of one piece. Sentences and word groups that are not slices of
// the text live in `store` (a deque: its strings never move).
std::vector<Unit> piece_units(std::string_view text, std::deque<std::string>& store) {
  std::vector<Unit> units;
  std::size_t from = 0;
  // Equality is let in for text that ends in a blank line: the last slice is then empty and
  // skipped.
  while (from <= text.size()) {
    std::size_t at = text.find("\n\n", from);
    const std::size_t end = at == std::string_view::npos ? text.size() : at;
    const std::string_view para = util::trim(text.substr(from, end - from));
    if (!para.empty()) {
      const std::size_t len = util::utf8_length(para);
      if (len <= kChunkLimit) {
        units.push_back({para, len, true});
      } else {
        bool first = true;
        for (auto& sentence : split_sentences(para)) {
          const std::size_t slen = util::utf8_length(sentence);
          if (slen <= kChunkLimit) {
            // The view is taken only after the move, because a short string keeps its characters
            // inside the object itself and a view of the old one would dangle.
            store.push_back(std::move(sentence));
            units.push_back({store.back(), slen, first});
            first = false;
            continue;
          }
          std::vector<std::string> groups;
          word_groups(sentence, groups);
          for (auto& g : groups) {
            const std::size_t glen = util::utf8_length(g);
            store.push_back(std::move(g));
            units.push_back({store.back(), glen, first});
            first = false;
          }
        }
      }
    }
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
  return units;
}

std::string join_units(const std::deque<const Unit*>& units) {
  std::string out;
  bool first = true;
  for (const Unit* u : units) {
    if (!first) out.push_back('\n');
    out.append(u->text);
    first = false;
  }
  return out;
}

void chunk_piece(const TextPiece& piece, std::vector<TextChunk>& out) {
  std::deque<std::string> store;
  const std::vector<Unit> units = piece_units(piece.text, store);
  std::deque<const Unit*> chunk;
  // Each unit weighs its length plus 1 for a line feed, so weight + len is exactly the joined
  // length if the next unit is added. After a unit of 500 (weight 501), one of 298 fits at 799,
  // while one of 299 closes the chunk.
  std::size_t weight = 0;
  // Leaves the chunk's units in place, since the overlap is picked from them afterwards.
  auto emit = [&] { out.push_back(TextChunk{join_units(chunk), std::nullopt, piece.page}); };
  for (const Unit& u : units) {
    const std::size_t len = u.length;
    // The test for an empty chunk lets a unit of the full 800 stand alone and keeps empty chunks
    // from being emitted.
    if (!chunk.empty() &&
        ((u.begins_paragraph && weight >= kChunkParagraphBreak) || weight + len >= kChunkLimit)) {
      emit();
      if (u.begins_paragraph) {
        chunk.clear();
        weight = 0;
      } else {
        // The overlap: trailing units of at most kChunkOverlap characters
        // joined, never the whole chunk again.
        std::size_t taken = 0;
        std::size_t joined = 0;
        for (auto it = chunk.rbegin(); it != chunk.rend(); ++it) {
          // Counts the line feed between units: trailing units of 100 and 49 join to exactly 150
          // and are both carried over.
          const std::size_t next = joined + (*it)->length + (taken ? 1 : 0);
          if (next > kChunkOverlap) break;
          joined = next;
          ++taken;
        }
        // Happens when the whole chunk is short but the next unit is long, such as 100 followed by
        // 750. The chunk is not empty here, so taken is at least 1.
        if (taken == chunk.size()) --taken;
        chunk.erase(chunk.begin(), chunk.end() - std::ptrdiff_t(taken));
        weight = 0;
        for (const Unit* k : chunk) weight += k->length + 1;
        // The overlap gives way to the new unit: 140 carried before a unit of 700 would make 841,
        // so units are dropped from the front until the sum is below the limit.
        while (!chunk.empty() && weight + len >= kChunkLimit) {
          weight -= chunk.front()->length + 1;
          chunk.pop_front();
        }
      }
    }
    chunk.push_back(&u);
    weight += len + 1;
  }
  if (!chunk.empty()) emit();
}

}  // namespace

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  const std::vector<Cp> cps = code_points(text);
  auto slice = [&](std::size_t from, std::size_t to) {  // code point range [from, to)
    const std::size_t b = from < cps.size() ? cps[from].offset : text.size();
    const std::size_t e = to < cps.size() ? cps[to].offset : text.size();
    return util::trim(text.substr(b, e - b));
  };
  std::size_t start = 0;
  // Needs two code points after the mark, so a mark at the very end is left to the remainder
  // below.
  for (std::size_t i = 0; i + 2 < cps.size(); ++i) {
    const char32_t c = cps[i].code;
    if (c != U'.' && c != U'!' && c != U'?' && c != 0x2026) continue;
    if (cps[i + 1].code != U' ') continue;
    if (c == U'.') {
      // Walks back to the start of the word before the stop, but not into the previous sentence.
      std::size_t w = i;
      while (w > start && !util::is_white_space(cps[w - 1].code)) --w;
      if (is_abbreviation(cps, w, i)) continue;
    }
    if (!starts_sentence(cps[i + 2].code)) continue;
    out.emplace_back(slice(start, i + 1));
    start = i + 2;
    // With the loop's own step this lands on start. In "Da. Nu." the stop is at 2, the slice is
    // [0, 3), and scanning resumes at 4.
    ++i;  // the dropped space
  }
  const std::string_view rest = slice(start, cps.size());
  if (!rest.empty()) out.emplace_back(rest);
  return out;
}

std::vector<TextChunk> chunk_text(const std::vector<TextPiece>& pieces) {
  std::vector<TextChunk> out;
  for (const auto& p : pieces) chunk_piece(p, out);
  return out;
}

}  // namespace corvane::knowledge
