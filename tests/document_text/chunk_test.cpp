// The text chunker: units, the 800/150 limits, overlap and sentences.
#include <gtest/gtest.h>

#include "knowledge/chunk.hpp"
#include "util/text.hpp"

namespace corvane::knowledge {
namespace {

std::vector<TextChunk> chunks_of(const std::string& text, std::optional<std::uint32_t> page = std::nullopt) {
  return chunk_text({TextPiece{text, page}});
}

// A sentence of exactly n characters: "Aaaa… ." style, capital first, ending in ".".
std::string sentence(std::size_t n, char fill = 'a') {
  std::string s = "S";
  s.append(n - 2, fill);
  s.push_back('.');
  return s;
}

std::size_t len(const std::string& s) { return util::utf8_length(s); }

TEST(ChunkText, ParagraphOf800IsOneUnitAnd801IsSplitIntoSentences) {
  // 800 characters: two sentences that stay together as one unit.
  const std::string p800 = sentence(399) + " " + sentence(400);
  ASSERT_EQ(len(p800), 800u);
  auto one = chunks_of(p800);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, p800);

  // 801: split into its sentences, which no longer fit one chunk together.
  const std::string p801 = sentence(400) + " " + sentence(400);
  ASSERT_EQ(len(p801), 801u);
  auto two = chunks_of(p801);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].text, sentence(400));
  EXPECT_EQ(two[1].text, sentence(400));  // longer than the overlap: not carried
}

TEST(ChunkText, SeveralUnitsStayBelow800AndOneUnitMayReachIt) {
  // Sentences of 99 characters in one long paragraph: 8 fit (weight 800 is
  // reached by the 8th: 7*100 + 99 = 799 < 800, then 800 + 99 >= 800).
  std::string para;
  for (int i = 0; i < 20; ++i) para += (i ? " " : "") + sentence(99);
  for (const auto& c : chunks_of(para)) EXPECT_LT(len(c.text), 800u);
  // One unit of exactly 800 is a chunk of 800.
  const std::string w800 = "S" + std::string(799, 'a');
  EXPECT_EQ(len(chunks_of(w800).at(0).text), 800u);
}

TEST(ChunkText, OverLongWordIsOneUnitUncut) {
  const std::string word(900, 'x');
  const std::string para = "Inceput " + word + " sfarsit";
  auto cs = chunks_of(para);
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].text, "Inceput");
  EXPECT_EQ(cs[1].text, word);
  EXPECT_EQ(cs[2].text, "sfarsit");
}

TEST(ChunkText, WordGroupsGrowToAt800) {
  // One sentence of 1200 characters in words of 9 letters: groups of 80
  // words (80*9 + 79 = 799 characters) and the rest.
  std::string s;
  for (int i = 0; i < 120; ++i) s += (i ? " " : "") + std::string(9, 'w');
  auto cs = chunks_of(s);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(len(cs[0].text), 799u);
  EXPECT_EQ(len(cs[1].text), 40u * 10 - 1);
}

TEST(ChunkText, ShortParagraphsJoinAndAParagraphAfterWeight150StartsANewChunk) {
  const std::string a(60, 'a');
  const std::string b(70, 'b');
  auto joined = chunks_of(a + "\n\n" + b);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].text, a + "\n" + b);

  // 149 characters weigh 150: the next paragraph starts a new chunk, no overlap.
  const std::string c(149, 'c');
  auto apart = chunks_of(c + "\n\n" + b);
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0].text, c);
  EXPECT_EQ(apart[1].text, b);
  // 148 weigh 149: still joined.
  const std::string d(148, 'd');
  EXPECT_EQ(chunks_of(d + "\n\n" + b).size(), 1u);
}

TEST(ChunkText, SentencesOfALongParagraphOverlapUpTo150) {
  // Sentences of 70 characters: two of them join to 141 (<= 150), three to 212.
  std::string para;
  for (int i = 0; i < 30; ++i) para += (i ? " " : "") + sentence(70, char('a' + i % 26));
  auto cs = chunks_of(para);
  ASSERT_GE(cs.size(), 3u);
  for (std::size_t k = 1; k < cs.size(); ++k) {
    // The next chunk begins with the last two sentences of the one before.
    const auto& prev = cs[k - 1].text;
    const std::size_t cut = prev.rfind('\n', prev.rfind('\n') - 1);
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(cs[k].text.substr(0, prev.size() - cut - 1), prev.substr(cut + 1)) << k;
  }
}

TEST(ChunkText, OverlapNeverRepeatsAWholeChunk) {
  // Sentences of 700 characters: each chunk holds one; the overlap would be
  // that whole chunk (and is too long anyway), so nothing is carried.
  const std::string para = sentence(700) + " " + sentence(700, 'b') + " " + sentence(60, 'c');
  auto cs = chunks_of(para);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].text, sentence(700));
  EXPECT_EQ(cs[1].text, sentence(700, 'b') + "\n" + sentence(60, 'c'));
  // Two short units that both fit the overlap: only the later one is
  // carried, so the next chunk never repeats the whole chunk before.
  const std::string para2 = sentence(60) + " " + sentence(60, 'b') + " " + sentence(700, 'c');
  auto cs2 = chunks_of(para2);
  ASSERT_EQ(cs2.size(), 2u);
  EXPECT_EQ(cs2[0].text, sentence(60) + "\n" + sentence(60, 'b'));
  EXPECT_EQ(cs2[1].text, sentence(60, 'b') + "\n" + sentence(700, 'c'));
  // A carried unit that leaves no room for the next one is dropped again
  // (61 + 740 >= 800).
  const std::string para3 = sentence(100) + " " + sentence(60, 'b') + " " + sentence(740, 'c');
  auto cs3 = chunks_of(para3);
  ASSERT_EQ(cs3.size(), 2u);
  EXPECT_EQ(cs3[1].text, sentence(740, 'c'));
}

TEST(ChunkText, TextWithoutBlankLinesKeepsItsNewlines) {
  auto cs = chunks_of("  linia unu\nlinia doi\nlinia trei  ");
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].text, "linia unu\nlinia doi\nlinia trei");
  EXPECT_FALSE(cs[0].heading);
}

TEST(ChunkText, PiecesAreCutApartAndKeepTheirPages) {
  auto cs = chunk_text({{"unu", 1}, {" \n\n ", 2}, {"trei", 3}});
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0], (TextChunk{"unu", std::nullopt, 1}));
  EXPECT_EQ(cs[1], (TextChunk{"trei", std::nullopt, 3}));
  EXPECT_TRUE(chunk_text({{"", std::nullopt}}).empty());
}

TEST(ChunkText, LengthsCountCodePoints) {
  // 800 letters "ș" (1600 bytes) are one unit and one chunk.
  std::string s;
  for (int i = 0; i < 800; ++i) s += "\xC8\x99";
  auto cs = chunks_of(s);
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].text, s);
}

TEST(SplitSentences, Cases) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"Mergi pe Str. Lipscani 5 azi. Tel. 0212 sună.", {"Mergi pe Str. Lipscani 5 azi.", "Tel. 0212 sună."}},
      {"Se închide. Îmi pare rău.", {"Se închide.", "Îmi pare rău."}},
      {"Preț: 5 lei. apoi altceva.", {"Preț: 5 lei. apoi altceva."}},
      {"Semnat A. Popescu azi.", {"Semnat A. Popescu azi."}},
      {"Gata.  Apoi.", {"Gata.  Apoi."}},
      {"Gata.\nApoi.", {"Gata.\nApoi."}},
      {"Da! Nu? Poate… Sigur.", {"Da!", "Nu?", "Poate…", "Sigur."}},
      {"Costă 50. 6 lei.", {"Costă 50.", "6 lei."}},
      {"Vezi pag. 3 și nr. 45. Apoi.", {"Vezi pag. 3 și nr. 45.", "Apoi."}},
      {"El a zis. \"Da\" a zis. (Nu) zis. -Da. – Nu. „Da”.",
       {"El a zis.", "\"Da\" a zis.", "(Nu) zis.", "-Da.", "– Nu.", "„Da”."}},
      {"Fin. [nu] ¿no? zis. Émile vine.", {"Fin. [nu] ¿no? zis.", "Émile vine."}},
      {"Gata. ", {"Gata."}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_sentences(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace corvane::knowledge
