/*
 * Cleans lists of extracted texts: pages_clean trims, replaces characters and keeps page numbers,
 * page_texts_trim only trims, and both drop what ends up empty.
 */
#include "models/knowledge/page_text.hpp"

#include "util/text.hpp"

namespace corvane::knowledge {

namespace {

// Two-byte UTF-8 forms of the characters replaced in page texts.
struct Swap {
  const char* from;
  const char* to;
};
// Each from must be exactly two bytes, since repair compares just those and then skips two.
constexpr Swap kSwaps[] = {
    {"\xC5\x9E", "\xC8\x98"},  // Ş -> Ș
    {"\xC5\x9F", "\xC8\x99"},  // ş -> ș
    {"\xC5\xA2", "\xC8\x9A"},  // Ţ -> Ț
    {"\xC5\xA3", "\xC8\x9B"},  // ţ -> ț
    {"\xC2\xA0", " "},         // no-break space -> space
};

std::string repair(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool swapped = false;
    if (i + 1 < s.size()) {
      for (const auto& sw : kSwaps) {
        // C5 and C2 are lead bytes in UTF-8, never continuation bytes, so in valid text a match
        // can't begin inside another character.
        if (s[i] == sw.from[0] && s[i + 1] == sw.from[1]) {
          out += sw.to;
          i += 2;
          swapped = true;
          break;
        }
      }
    }
    if (!swapped) out.push_back(s[i++]);
  }
  return out;
}

}  // namespace

std::vector<PageText> pages_clean(std::vector<PageText> pages) {
  std::vector<PageText> out;
  out.reserve(pages.size());
  for (auto& p : pages) {
    std::string text = repair(util::trim(p.text));
    // The page number is carried over, not recounted: pages 1, 2 and 3 with a blank 2 come out as
    // 1 and 3.
    if (!text.empty()) out.push_back(PageText{std::move(text), p.page});
  }
  return out;
}

std::vector<std::string> page_texts_trim(std::vector<std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (auto& t : texts) {
    std::string_view v = util::trim(t);
    if (!v.empty()) out.emplace_back(v);
  }
  return out;
}

}  // namespace corvane::knowledge
